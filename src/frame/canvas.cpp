#include "frame/canvas.h"

#include "frame/palette.h"

#include <algorithm>
#include <allegro.h>
#include <cstdlib>

BITMAP* Canvas = nullptr;

bool createCanvas() {
    Canvas = create_bitmap(kCanvasW, kCanvasH);
    return Canvas != nullptr;
}

void clearCanvas(int colour) {
    clear_to_color(Canvas, colour);
}

void textCentre(const std::string& text, int x, int y, int colour, int background) {
    textout_centre_ex(Canvas, font, text.c_str(), x, y, colour, background);
}

void textLeft(const std::string& text, int x, int y, int colour, int background) {
    textout_ex(Canvas, font, text.c_str(), x, y, colour, background);
}

void textRight(const std::string& text, int x, int y, int colour, int background) {
    textout_right_ex(Canvas, font, text.c_str(), x, y, colour, background);
}

int wordWrap(const std::string& text, int x, int y, unsigned width, int colour) {
    if (width == 0)
        return 0;
    const std::string work = text + " ";
    const size_t length = work.size();
    size_t start = 0;
    int lines = 0;
    int top = y;
    while (start < length) {
        size_t brk = std::string::npos;
        for (size_t i = start + 1; i - start <= width; ++i) {
            if (i == length || work[i] == '\n') {
                brk = i;
                break;
            }
            if (work[i] == ' ')
                brk = i;
        }
        std::string piece;
        if (brk == std::string::npos) {
            piece = work.substr(start, width);
            start += width;
        } else {
            piece = work.substr(start, brk - start);
            start = brk + 1;
        }
        // A newline that starts a piece (the second of two, or one leading the
        // text) is no break; the font would draw it as a '^'.
        piece.erase(std::remove(piece.begin(), piece.end(), '\n'), piece.end());
        if (!piece.empty())
            textLeft(piece, x, top, colour, colourOf(Colour::Black));
        ++lines;
        top += 10;
    }
    return lines;
}

void sprinkle() {
    for (int n = 0; n < 200; ++n) {
        const int blue = rand() % 255;
        const int green = rand() % 255;
        const int red = rand() % 255;
        const int colour = makecol(red, green, blue);
        const int y = rand() % kCanvasH;
        const int x = rand() % kCanvasW;
        putpixel(Canvas, x, y, colour);
    }
}
