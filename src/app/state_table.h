// One row per GameState: the name the trace prints, the screen that runs it,
// and what the main loop does when that screen leaves the state unchanged.
#pragma once

#include "app/game_state.h"

struct Menu;
struct MessageScreen;

// In the `next` column: the table names no next state.
constexpr GameState kNoNextState = GS_COUNT;

struct StateRow {
    const char* name;
    const MessageScreen* message; // a message screen's description, run by the shared code;
    void (*screen)();             // else the handler of a screen of its own
    const Menu* menu;             // the menu a menu screen shows
    // What the loop does when the screen leaves the state unchanged: go to
    // `next`, or let `followUp` choose; with neither, the screen always
    // picks the next state itself.
    GameState next;
    void (*followUp)();
};

// Declared open-sized so that the definition's own length is checked against
// GS_COUNT: with the bound here, a missing row would be zero-filled.
extern const StateRow kStateTable[];

// One screen, a menu only on the menu screen, and at most one of a next
// state and a follow-up. Checked over the table by the unit tests: sanitizer
// builds cannot compare the addresses at compile time.
bool wellFormed(const StateRow& row);
