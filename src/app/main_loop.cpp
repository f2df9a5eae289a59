/*
 * Runs the game as a chain of table-driven passes: mainLoop repeats mainLoopPass, which looks up
 * currentState in kStateTable, runs that row's screen and stores where to go next. Saves around
 * screens and stop requests reach the frame loop through the hooks, not through the passes.
 */
#include "app/main_loop.h"

#include "app/state_table.h"
#include "app/stop_signals.h"
#include "frame/platform.h"
#include "frame/screen_loop.h"
#include "screens/menus.h"
#include "screens/message_screen.h"
#include "screens/visit.h"
#include "teams/team_store.h"

#include <allegro.h>
#include <cstdio>

GameState currentState = GS_INTRO_GAMENAME;

namespace {

void traceState() {
    printf("%s,%d\n", kStateTable[currentState].name, visit.findPartnerFlag ? 1 : 0);
    fflush(stdout);
}

void savePoint() {
    teamStore->savePoint();
}

bool escapeHeld() {
    return platformKeyHeld(KEY_ESC);
}

// A message takes precedence over a menu, so a row with neither must supply a screen function.
GameState runStateScreen(const StateRow& row) {
    if (row.message)
        return runMessageScreen(*row.message);
    if (row.menu)
        return menuScreen(*row.menu);
    return row.screen();
}

} // namespace

void installFrameLoopHooks() {
    frameLoopHooks.aroundScreen = savePoint;
    frameLoopHooks.betweenFrames = stopIfRequested;
    frameLoopHooks.abandon = escapeHeld;
}

void resetGame() {
    currentState = GS_INTRO_GAMENAME;
    visit = Visit{};
    pendingTicks = 0;
    screenDone = false;
}

bool mainLoopPass() {
    traceState();
    // Kept apart from currentState so the comparison below uses the state that was actually run.
    const GameState dispatched = currentState;
    const StateRow& row = kStateTable[dispatched];
    const GameState next = runStateScreen(row);
    if (next == kGameEnds)
        return false;
    if (next == kScreenLeft) {
        // Escape: no closing save and no follow-up, straight to the title.
        currentState = GS_INTRO_GAMENAME;
        return true;
    }
    // A screen returning its own state or kNoState leaves the choice to the table, where a fixed
    // next beats followUp. With neither, the same screen runs again.
    if (next != kNoState && next != dispatched) {
        currentState = next;
        return true;
    }
    if (row.next != kNoState)
        currentState = row.next;
    else if (row.followUp)
        currentState = row.followUp();
    return true;
}

int mainLoop() {
    bool usable = true;
    bool playing = true;
    // Checked before each pass, the first included; the operator word leaves usable true, hence
    // status 0.
    while (playing && (usable = teamStore->usable()))
        playing = mainLoopPass();
    teamStore->finish();
    return usable ? 0 : 1;
}
