// The main loop: trace the state, run its screen, then go where the screen
// sends the game, or where the state table goes on from there.
#pragma once

#include "screens/game_state.h"

// The screen the next pass runs.
extern GameState currentState;

// What the game does around every screen, given to the frame loop: a save
// point before and after it, stop requests between frames, and Escape held
// at any tick leaving the screen for the title.
void installFrameLoopHooks();

// Back to the state the game starts in: the title, no visit under way.
void resetGame();

// One pass. False once the operator word ended the game.
bool mainLoopPass();

// Passes until the operator word ends the game (status 0) or the team store
// turns out to be unusable as set (1), then the store's last save point. The
// one way out of the game short of a stop signal.
int mainLoop();
