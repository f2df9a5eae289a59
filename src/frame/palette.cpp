/*
 * Turns a fixed table of RGB values into pixel values once and then hands them out by Colour. The
 * stored values do not follow a later change of colour depth; makePalette has to run again for
 * that.
 */
#include "frame/palette.h"

#include <allegro.h>
#include <iterator>

namespace {

struct Rgb {
    int r, g, b;
};

// A row is found by its Colour's number, so the order must match the enum. The assertion below
// compares only the counts and would not notice two rows swapped.
constexpr Rgb kRgb[] = {
    {0, 0, 0},       // Black
    {100, 100, 100}, // Grey
    {200, 200, 200}, // LightGrey
    {255, 255, 255}, // White
    {255, 255, 100}, // PaleYellow
    {0, 0, 100},     // DarkBlue
    {100, 255, 100}, // Green
    {255, 100, 100}, // Red
};
constexpr int kColourCount = static_cast<int>(Colour::Count);
static_assert(std::size(kRgb) == kColourCount, "colour values out of step with Colour");

int made[kColourCount];

} // namespace

void makePalette() {
    for (int i = 0; i < kColourCount; ++i)
        made[i] = makecol(kRgb[i].r, kRgb[i].g, kRgb[i].b);
}

int colourOf(Colour colour) {
    return made[static_cast<int>(colour)];
}
