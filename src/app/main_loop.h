// The main loop: trace the state, run its screen, apply its follow-up.
#pragma once

// One pass; the loop itself is this, for ever.
void mainLoopPass();
[[noreturn]] void mainLoop();
