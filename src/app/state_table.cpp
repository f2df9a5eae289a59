#include "app/state_table.h"

#include "app/session.h"
#include "screens/screens.h"
#include "tasks/task_catalogue.h"
#include "teams/team_store.h"

#include <iterator>

namespace {

void goTo(GameState next) {
    game.currentState = next;
}

void afterNewGameMenu() {
    goTo(game.menuSelection == 0 ? GS_TITLE_PLAYERNUMSELECT : GS_CONTINUE_ENTERTEAMNAME);
}

void afterPlayerNumMenu() {
    game.findPartnerFlag = false;
    if (game.menuSelection == 0) {
        game.relationshipChoice = 0;
        goTo(GS_TITLE_WELCOME);
    } else {
        goTo(GS_TITLE_RELATIONSHIPSELECT);
    }
}

void afterRelationshipMenu() {
    game.relationshipChoice = game.menuSelection + 1;
    if (!game.findPartnerFlag) {
        goTo(GS_TITLE_WELCOME); // its enter hook creates the team
        return;
    }
    // A lone player came back with a partner: the same team starts a chain.
    teamStore->startChain(game.currentTeamIndex, firstTaskFor(0),
                          firstTaskFor(game.relationshipChoice));
    goTo(GS_GAME_LEVELX);
    game.findPartnerFlag = false;
}

void toLevel() {
    goTo(GS_GAME_LEVELX);
}
void toDescription() {
    goTo(GS_GAME_DESCRIPTION);
}
void toLogBackIn() {
    goTo(GS_GAME_LOGBACKIN);
}
void toGoodLuck() {
    goTo(GS_GAME_GOODLUCK);
}
void toEnterTeamName() {
    goTo(GS_CONTINUE_ENTERTEAMNAME);
}
void toConfirmation() {
    goTo(GS_GAME_CONFIRMATION);
}
void toGameOver() {
    goTo(GS_GAME_GAMEOVER);
}
void toTitle() {
    goTo(GS_INTRO_GAMENAME);
}

void afterSuccess() {
    goTo(game.findPartnerFlag ? GS_TITLE_RELATIONSHIPSELECT : GS_GAME_LEVELX);
}

} // namespace

const StateRow kStateTable[] = {
    {"GS_INTRO_GAMENAME", titleScreen, nullptr},                  // GS_INTRO_GAMENAME
    {"GS_INTRO_SCORES", scoresScreen, nullptr},                   // GS_INTRO_SCORES
    {"GS_TITLE_NEWGAMEMENU", menuScreen, afterNewGameMenu},       // GS_TITLE_NEWGAMEMENU
    {"GS_TITLE_PLAYERNUMSELECT", menuScreen, afterPlayerNumMenu}, // GS_TITLE_PLAYERNUMSELECT
    {"GS_TITLE_RELATIONSHIPSELECT", menuScreen,
     afterRelationshipMenu},                                     // GS_TITLE_RELATIONSHIPSELECT
    {"GS_TITLE_WELCOME", welcomeScreen, toLevel},                // GS_TITLE_WELCOME
    {"GS_CONTINUE_ENTERTEAMNAME", enterTeamNameScreen, nullptr}, // GS_CONTINUE_ENTERTEAMNAME
    {"GS_CONTINUE_NAMENOTFOUND", nameNotFoundScreen, toEnterTeamName}, // GS_CONTINUE_NAMENOTFOUND
    {"GS_CONTINUE_WELCOMEBACK", welcomeBackScreen, toConfirmation},    // GS_CONTINUE_WELCOMEBACK
    {"GS_GAME_LEVELX", levelScreen, toDescription},                    // GS_GAME_LEVELX
    {"GS_GAME_DESCRIPTION", descriptionScreen, toLogBackIn},           // GS_GAME_DESCRIPTION
    {"GS_GAME_LOGBACKIN", logBackInScreen, toGoodLuck},                // GS_GAME_LOGBACKIN
    {"GS_GAME_CONFIRMATION", confirmationScreen, toGameOver},          // GS_GAME_CONFIRMATION
    {"GS_GAME_GAMEOVER", gameOverScreen, toLogBackIn},                 // GS_GAME_GAMEOVER
    {"GS_GAME_SUCCESS", successScreen, afterSuccess},                  // GS_GAME_SUCCESS
    {"GS_GAME_GAMEOVER_SUCCESS", finishedScreen, toTitle},             // GS_GAME_GAMEOVER_SUCCESS
    {"GS_GAME_GOODLUCK", goodLuckScreen, toTitle},                     // GS_GAME_GOODLUCK
    {"GS_CONTINUE_TEAMSUNREACHABLE", teamsUnreachableScreen,
     toTitle}, // GS_CONTINUE_TEAMSUNREACHABLE
};

static_assert(std::size(kStateTable) == GS_COUNT, "state table out of step with GameState");
