// The main loop: trace the state, run its screen, then go to the next state
// or apply the follow-up that the state table names.
#pragma once

// One pass.
void mainLoopPass();

// Passes until the operator word ends the game, then the store's last save
// point. The one way out of the game short of a stop signal.
void mainLoop();
