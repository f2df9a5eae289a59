// Start-up: the team store first, so that a store that cannot be used stops
// the game before anything is written or shown; then Allegro, sound and the
// audio bank, the menus, input, the 45 Hz timer, the display, the canvas and
// the saved teams, in that order.
#pragma once

// Opens the store that TOVAQUILL_TEAMS names and makes it the game's. False
// (after one line on standard error) when it cannot be used.
bool openStore();

// False (after one line on standard error) when the game cannot run, for
// example without a display. Needs the store open.
bool startGame();

// Sets the graphics mode: full screen, else a 640x480 window; with
// `preferWindow` the window is tried first. The mode setter is a parameter so
// tests can refuse modes.
using SetGfxMode = int (*)(int card, int w, int h, int vw, int vh);
bool openDisplay(SetGfxMode setMode, bool preferWindow);

// TOVAQUILL_WINDOW=1 asks for a window instead of the full screen.
bool windowRequested();
