#include "app/main_loop.h"

#include "app/session.h"
#include "app/state_table.h"
#include "screens/menus.h"

#include <cstdio>

namespace {

const Menu* menuFor(GameState state) {
    switch (state) {
    case GS_TITLE_NEWGAMEMENU:
        return &newGameMenu;
    case GS_TITLE_PLAYERNUMSELECT:
        return &playerNumMenu;
    case GS_TITLE_RELATIONSHIPSELECT:
        return &relationshipMenu;
    default:
        return nullptr;
    }
}

void traceState() {
    printf("%s,%d\n", kStateTable[game.currentState].name, game.findPartnerFlag ? 1 : 0);
    fflush(stdout);
}

} // namespace

void mainLoopPass() {
    traceState();
    const GameState dispatched = game.currentState;
    if (const Menu* menu = menuFor(dispatched))
        game.currentMenu = menu;
    const StateRow& row = kStateTable[dispatched];
    row.screen();
    if (game.currentState == dispatched && row.followUp)
        row.followUp();
}

void mainLoop() {
    for (;;)
        mainLoopPass();
}
