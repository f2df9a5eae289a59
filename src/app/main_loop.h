// The main loop: trace the state, run its screen, then go to the next state
// or apply the follow-up that the state table names.
#pragma once

// One pass.
void mainLoopPass();

// Passes until the operator word ends the game (status 0) or the team store
// turns out to be unusable as set (1), then the store's last save point. The
// one way out of the game short of a stop signal.
int mainLoop();
