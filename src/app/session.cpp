#include "app/session.h"

#include "teams/team_list.h"

GameSession game;

void resetSession() {
    game.currentState = GS_INTRO_GAMENAME;
    game.currentTeamIndex = -1;
    game.relationshipChoice = 0;
    game.findPartnerFlag = false;
    game.pendingTicks = 0;
    game.screenTicks = 0;
    game.done = false;
    game.screenStartTime = 0;
    game.elapsedSeconds = 0;
    game.currentMenu = nullptr;
    game.menuSelection = 0;
    game.confirmCountdown = -1;
    game.player1Answer = 0;
    game.player2Answer = 0;
    game.quit = false;
}

void timerTick() {
    game.pendingTicks.fetch_add(1);
}

Team& currentTeam() {
    return TeamList[static_cast<size_t>(game.currentTeamIndex)];
}
