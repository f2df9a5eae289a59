// The game's named colours. A colour's value depends on the display's pixel
// format, so the values are made once the graphics mode is set; texts and
// tables that are built before that name a Colour instead.
#pragma once

enum class Colour {
    Black,
    Grey,       // most texts
    LightGrey,  // the menu options not chosen
    White,      // the code-word prompt, the end of the game
    PaleYellow, // code names, the chosen menu option
    DarkBlue,   // the confirmation once both players have answered
    Green,      // a YES that was given
    Red,        // a NO that was given, the last ten seconds
    Count
};

// Makes every colour for the current colour depth and pixel format.
void makePalette();

// The value made for `colour`; 0 (black) before makePalette().
int colourOf(Colour colour);
