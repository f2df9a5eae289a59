// One row per GameState: the name the trace prints, the screen that runs it,
// and what the main loop does when that screen leaves the state unchanged.
#pragma once

#include "screens/game_state.h"

struct Menu;
struct MessageScreen;

struct StateRow {
    const char* name;
    // The screen: exactly one of a message screen's description (run by the
    // shared code), a menu (shown by the menu screen), or a screen of its own.
    const MessageScreen* message;
    const Menu* menu;
    GameState (*screen)();
    // Where the loop goes when the screen names no state: to `next`, or
    // where `followUp` chooses; with neither, the screen always names one.
    GameState next;
    GameState (*followUp)();
};

// Declared open-sized so that the definition's own length is checked against
// GS_COUNT: with the bound here, a missing row would be zero-filled.
extern const StateRow kStateTable[];

// Exactly one screen, and at most one of a next state and a follow-up. Checked over the table by
// the unit tests: sanitizer builds cannot compare the addresses at compile time.
bool wellFormed(const StateRow& row);
