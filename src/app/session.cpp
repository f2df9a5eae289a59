#include "app/session.h"

#include <new>

GameSession game;

void resetSession() {
    // The atomic tick counter forbids assigning a fresh session, so the start
    // values are built in place: the ones in session.h, kept in one place.
    game.~GameSession();
    new (&game) GameSession();
}

void timerTick() {
    game.pendingTicks.fetch_add(1);
}

Team& currentTeam() {
    return game.team;
}
