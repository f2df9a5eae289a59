// The three choice screens that open a visit. Menus are data; one screen
// shows whichever menu the main loop made current.
#pragma once

#include "frame/clock.h"
#include "screens/game_state.h"

#include <cstdint>
#include <string>
#include <vector>

struct Menu {
    std::string title;
    std::vector<std::string> options;
};

extern Menu newGameMenu;      // "TOVAQUILL GAME": NEW GAME, CONTINUE
extern Menu playerNumMenu;    // "NUMBER OF PLAYERS"
extern Menu relationshipMenu; // "SELECT RELATIONSHIP"

// Fills the three menus; called once at start-up.
void buildMenus();

// Shows `menu` until an option is chosen (the table's follow-up reads which)
// or nobody has pressed anything for a while.
GameState menuScreen(const Menu& menu);

// The menu screen's own state.
struct MenuScreenState {
    const Menu* menu = nullptr;
    int32_t selection = 0;         // the highlighted option; the chosen one once done
    int32_t confirmCountdown = -1; // updates the chosen option stays lit, once chosen
    WaitClock clock;
};
extern MenuScreenState menuState;
