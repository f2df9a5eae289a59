// The three choice screens that open a visit. Menus are data; one screen
// shows whichever menu the main loop made current.
#pragma once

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
