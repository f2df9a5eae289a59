// GameSession: the process-wide variables through which the main loop, the
// screens and the timer callback talk. Only pendingTicks is touched by the
// timer thread; everything else belongs to the main thread.
#pragma once

#include "app/game_state.h"
#include "teams/team_list.h"
#include "teams/team_store.h"

#include <atomic>
#include <cstdint>
#include <ctime>

struct Menu;

struct GameSession {
    GameState currentState = GS_INTRO_GAMENAME;
    Team team;                      // the visit's team, as its store last answered
    StoreQuestion question = 0;     // the visit's question to the team store
    int32_t relationshipChoice = 0; // 0 single player, 1..4 FAMILY, FRIENDS, LOVERS, STRANGERS
    bool findPartnerFlag = false;
    std::atomic<int32_t> pendingTicks{0};
    int32_t screenTicks = 0;
    bool done = false;
    time_t screenStartTime = 0;
    int32_t elapsedSeconds = 0;
    const Menu* currentMenu = nullptr;
    int32_t menuSelection = 0;
    int32_t confirmCountdown = -1;
    int32_t player1Answer = 0; // 0 none yet, 1 YES, -1 NO
    int32_t player2Answer = 0;
    bool quit = false; // the operator word was typed: the main loop returns
};

extern GameSession game;

// Back to the start values; tests use it between cases.
void resetSession();

// The visit's team.
Team& currentTeam();

// The 45 Hz timer callback: the only code that runs on the timer thread.
void timerTick();
