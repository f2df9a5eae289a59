// One handler per screen; the main loop's state table points at these. Each
// runs its screen to the end and may set the next state itself.
#pragma once

// Attract screens
void titleScreen();
void scoresScreen();

// The three menus share one screen; the main loop picks the menu.
void menuScreen();

// Team and task message screens
void welcomeScreen();
void nameNotFoundScreen();
void welcomeBackScreen();
void levelScreen();
void descriptionScreen();
void logBackInScreen();
void gameOverScreen();
void successScreen();
void finishedScreen();
void goodLuckScreen();
void teamsUnreachableScreen();

// Code-word entry
void enterTeamNameScreen();

// Two-player confirmation (lives with the task rules)
void confirmationScreen();
