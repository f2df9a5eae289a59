// Pixel checks on the real memory-bitmap canvasBitmap. The expected picture is made
// from texts placed by hand (left edge and top worked out in the test), drawn
// in Allegro's built-in font, and compared with canvasBitmap pixel by pixel.
#pragma once

#include "frame/canvas.h"

#include <allegro.h>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

struct ExpectedText {
    std::string text;
    int left;
    int top;
    int colour;
    int background = -1; // -1: glyph pixels only
};

inline int textWidth(const std::string& text) {
    return 8 * static_cast<int>(text.size());
}
// Left edge of a text centred on x 80, the only centre the game uses.
inline int centredLeft(const std::string& text) {
    return 80 - textWidth(text) / 2;
}
inline int rightAlignedLeft(const std::string& text, int right) {
    return right - textWidth(text);
}

inline ExpectedText centred(const std::string& text, int top, int colour, int background = -1) {
    return {text, centredLeft(text), top, colour, background};
}

inline std::string describeColour(int c) {
    std::ostringstream out;
    out << "(" << getr(c) << "," << getg(c) << "," << getb(c) << ")";
    return out.str();
}

namespace picture_detail {

inline testing::AssertionResult compare(BITMAP* expected, BITMAP* mask) {
    int mismatches = 0;
    std::ostringstream first;
    for (int y = 0; y < kCanvasH; ++y)
        for (int x = 0; x < kCanvasW; ++x) {
            if (mask && getpixel(mask, x, y) == 0)
                continue;
            const int want = getpixel(expected, x, y);
            const int got = getpixel(canvasBitmap, x, y);
            if (want == got)
                continue;
            if (mismatches < 5)
                first << " (" << x << "," << y << ") wants " << describeColour(want) << " has "
                      << describeColour(got) << ";";
            ++mismatches;
        }
    if (mismatches == 0)
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << mismatches << " pixels differ:" << first.str();
}

} // namespace picture_detail

// The whole canvasBitmap is `clearColour` with exactly these texts on it.
inline testing::AssertionResult canvasShows(int clearColour,
                                            const std::vector<ExpectedText>& texts) {
    BITMAP* expected = create_bitmap(kCanvasW, kCanvasH);
    clear_to_color(expected, clearColour);
    for (const ExpectedText& t : texts)
        textout_ex(expected, font, t.text.c_str(), t.left, t.top, t.colour, t.background);
    testing::AssertionResult result = picture_detail::compare(expected, nullptr);
    destroy_bitmap(expected);
    return result;
}

// Every glyph pixel of these texts has the text's colour; the rest of the
// canvasBitmap is not looked at (for a picture drawn over an uncleared canvasBitmap).
inline testing::AssertionResult glyphsShown(const std::vector<ExpectedText>& texts) {
    BITMAP* expected = create_bitmap(kCanvasW, kCanvasH);
    BITMAP* mask = create_bitmap(kCanvasW, kCanvasH);
    clear_to_color(mask, 0);
    for (const ExpectedText& t : texts) {
        textout_ex(expected, font, t.text.c_str(), t.left, t.top, t.colour, -1);
        textout_ex(mask, font, t.text.c_str(), t.left, t.top, makecol(255, 255, 255), -1);
    }
    testing::AssertionResult result = picture_detail::compare(expected, mask);
    destroy_bitmap(mask);
    destroy_bitmap(expected);
    return result;
}

// How many canvasBitmap pixels are not `colour`.
inline int pixelsNot(int colour) {
    int n = 0;
    for (int y = 0; y < kCanvasH; ++y)
        for (int x = 0; x < kCanvasW; ++x)
            n += getpixel(canvasBitmap, x, y) != colour;
    return n;
}
