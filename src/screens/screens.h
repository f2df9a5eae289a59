// Every screen the main loop's state table points at: the descriptions of the
// message screens, which one piece of code runs, and the handlers of the
// screens with code of their own. Each runs its screen to the end and may set
// the next state itself.
#pragma once

#include "teams/team_store.h"

struct MessageScreen;

// Attract screens
extern const MessageScreen kTitle;
extern const MessageScreen kScores;

// The three menus share one screen; the main loop picks the menu.
void menuScreen();

// Team and task message screens
extern const MessageScreen kWelcome;
extern const MessageScreen kNameNotFound;
extern const MessageScreen kWelcomeBack;
extern const MessageScreen kLevel;       // "GET READY FOR" the task
extern const MessageScreen kDescription; // the task's instruction
extern const MessageScreen kLogBackIn;
extern const MessageScreen kGameOver; // "confirmation failed"
extern const MessageScreen kSuccess;
extern const MessageScreen kFinished; // the end of the team's last chain
extern const MessageScreen kGoodLuck;
extern const MessageScreen kTeamsUnreachable; // the shared store is out of reach
extern const MessageScreen kTeamsWaiting;     // the visit's question is not answered yet

// Sends the visit where the answer to `question` leads, or to the waiting
// screen until it comes.
void askForTeam(StoreQuestion question);

// Code-word entry
void enterTeamNameScreen();

// Two-player confirmation (lives with the task rules)
void confirmationScreen();
