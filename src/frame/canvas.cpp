/*
 * Holds the one off-screen bitmap and draws text, wrapped text and random pixels on it.
 * createCanvas has to succeed before anything else here is called, since the other functions draw
 * on canvasBitmap as it stands.
 */
#include "frame/canvas.h"

#include "frame/palette.h"
#include "frame/text_measure.h"

#include <allegro.h>
#include <cstdlib>
#include <vector>

BITMAP* canvasBitmap = nullptr;

bool createCanvas() {
    canvasBitmap = create_bitmap(kCanvasW, kCanvasH);
    return canvasBitmap != nullptr;
}

void clearCanvas(int colour) {
    clear_to_color(canvasBitmap, colour);
}

// In the three text functions x is the point the text is aligned to: its middle here, its left
// edge in textLeft and its right edge in textRight.
void textCentre(const std::string& text, int x, int y, int colour, int background) {
    textout_centre_ex(canvasBitmap, font, text.c_str(), x, y, colour, background);
}

void textLeft(const std::string& text, int x, int y, int colour, int background) {
    textout_ex(canvasBitmap, font, text.c_str(), x, y, colour, background);
}

void textRight(const std::string& text, int x, int y, int colour, int background) {
    textout_right_ex(canvasBitmap, font, text.c_str(), x, y, colour, background);
}

int wordWrap(const std::string& text, int x, int y, unsigned width, int colour) {
    const std::vector<std::string> lines = wrapLines(text, width);
    int top = y;
    for (const std::string& line : lines) {
        // An empty line draws nothing but still moves top on: from y 20, three lines with an empty
        // middle one are drawn at 20 and 40, and 3 is returned.
        if (!line.empty())
            textLeft(line, x, top, colour, colourOf(Colour::Black));
        top += kLineSpacing;
    }
    return static_cast<int>(lines.size());
}

void sprinkle() {
    for (int n = 0; n < 200; ++n) {
        // Each rand() has its own statement because the order in which arguments are evaluated is
        // not fixed; this way a seed gives the same pixels everywhere that rand() does.
        const int blue = rand() % 255;
        const int green = rand() % 255;
        const int red = rand() % 255;
        const int colour = makecol(red, green, blue);
        const int y = rand() % kCanvasH;
        const int x = rand() % kCanvasW;
        putpixel(canvasBitmap, x, y, colour);
    }
}
