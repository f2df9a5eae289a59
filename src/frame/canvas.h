// The 160x120 picture every screen draws on, and the few ways it is drawn:
// aligned text in Allegro's 8x8 font, word-wrapped text and the sprinkle of
// random pixels that the frame loop adds.
#pragma once

#include <string>

struct BITMAP;

constexpr int kCanvasW = 160;
constexpr int kCanvasH = 120;
constexpr int kScreenScale = 4; // each canvas pixel is a 4x4 block on the display
constexpr int kScreenW = kCanvasW * kScreenScale;
constexpr int kScreenH = kCanvasH * kScreenScale;
constexpr int kTransparent = -1; // text background that draws glyph pixels only

extern BITMAP* canvasBitmap;

// Makes the canvas at the current colour depth; false when Allegro could not.
bool createCanvas();

void clearCanvas(int colour);
void textCentre(const std::string& text, int x, int y, int colour, int background);
void textLeft(const std::string& text, int x, int y, int colour, int background);
void textRight(const std::string& text, int x, int y, int colour, int background);

// Draws text in the lines wrapLines (text_measure.h) makes of it, 10 pixels
// apart, in `colour` on black; returns how many lines it used.
int wordWrap(const std::string& text, int x, int y, unsigned width, int colour);

// 200 pixels of rand() colours at rand() places.
void sprinkle();
