// The main loop: trace the state, run its screen, then go to the next state
// or apply the follow-up that the state table names.
#pragma once

// One pass; the loop itself is this, for ever.
void mainLoopPass();
[[noreturn]] void mainLoop();
