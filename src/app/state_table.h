// One row per GameState: the name the trace prints, the screen that runs it,
// and what the main loop does when that screen leaves the state unchanged.
#pragma once

#include "app/game_state.h"

struct StateRow {
    const char* name;
    void (*screen)();
    void (*followUp)(); // nullptr: the screen always picks the next state
};

extern const StateRow kStateTable[GS_COUNT];
