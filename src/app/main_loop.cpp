#include "app/main_loop.h"

#include "app/session.h"
#include "app/state_table.h"
#include "screens/message_screen.h"
#include "teams/team_store.h"

#include <cstdio>

namespace {

void traceState() {
    printf("%s,%d\n", kStateTable[game.currentState].name, game.findPartnerFlag ? 1 : 0);
    fflush(stdout);
}

} // namespace

void mainLoopPass() {
    traceState();
    const GameState dispatched = game.currentState;
    const StateRow& row = kStateTable[dispatched];
    if (row.menu)
        game.currentMenu = row.menu;
    if (row.message)
        runMessageScreen(*row.message);
    else
        row.screen();
    if (game.currentState != dispatched)
        return; // the screen picked the next state
    if (row.next != kNoNextState)
        game.currentState = row.next;
    else if (row.followUp)
        row.followUp();
}

int mainLoop() {
    bool usable = true;
    while (!game.quit && (usable = teamStore->usable()))
        mainLoopPass();
    teamStore->finish();
    return usable ? 0 : 1;
}
