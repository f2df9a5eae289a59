// Every screen the main loop's state table points at: the descriptions of the
// message screens, which one piece of code runs, and the handlers of the
// screens with code of their own. Each runs its screen to the end and answers
// where the game goes next (see screen_end.h).
#pragma once

#include "frame/clock.h"
#include "screens/game_state.h"
#include "teams/team_store.h"

struct MessageScreen;

// Attract screens
extern const MessageScreen kTitle;
extern const MessageScreen kSecondAttract; // the second attract screen

// Team and task message screens
extern const MessageScreen kWelcome;
extern const MessageScreen kNameNotFound;
extern const MessageScreen kWelcomeBack;
extern const MessageScreen kLevel;       // "GET READY FOR" the task
extern const MessageScreen kDescription; // the task's instruction
extern const MessageScreen kLogBackIn;
extern const MessageScreen kNotConfirmed; // "confirmation failed": the team keeps its task
extern const MessageScreen kSuccess;
extern const MessageScreen kFinished; // the end of the team's last chain
extern const MessageScreen kGoodLuck;
extern const MessageScreen kTeamsUnreachable; // the shared store is out of reach
extern const MessageScreen kTeamsWaiting;     // the visit's question is not answered yet

// Where the answer to `question` leads the visit, or the waiting screen
// until it comes.
GameState askForTeam(StoreQuestion question);

// The same for the visit's question asked already: polled while a screen
// waits for its answer.
GameState answeredTeam();

// Code-word entry
GameState enterTeamNameScreen();

// Two-player confirmation
GameState confirmationScreen();

// The state of the confirmation, its own: when it started, and each player's
// answer (0 none yet, 1 YES, -1 NO).
struct ConfirmationState {
    WaitClock clock;
    int32_t player1Answer = 0;
    int32_t player2Answer = 0;
    int32_t answeredTicks = 0; // updates shown since both have answered
    bool moved = false;        // two YES taken: the success waits for the disk
};
extern ConfirmationState confirmation;
