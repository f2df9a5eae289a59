#include "app/state_table.h"

#include "app/session.h"
#include "screens/menus.h"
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
        askForTeam(teamStore->askCreate(firstTaskFor(0)));
    } else {
        goTo(GS_TITLE_RELATIONSHIPSELECT);
    }
}

void afterRelationshipMenu() {
    game.relationshipChoice = game.menuSelection + 1;
    if (!game.findPartnerFlag) {
        askForTeam(teamStore->askCreate(firstTaskFor(game.relationshipChoice)));
        return;
    }
    // A lone player came back with a partner: the same team starts a chain.
    teamStore->advance(game.team, firstTaskFor(0), firstTaskFor(game.relationshipChoice));
    goTo(GS_GAME_LEVELX);
    game.findPartnerFlag = false;
}

void afterSuccess() {
    goTo(game.findPartnerFlag ? GS_TITLE_RELATIONSHIPSELECT : GS_GAME_LEVELX);
}

} // namespace

// clang-format off
constexpr StateRow kStateTable[] = {
    // name                          message             screen               menu               next                       followUp
    {"GS_INTRO_GAMENAME",            &kTitle,            nullptr,             nullptr,           kNoNextState,              nullptr},
    {"GS_INTRO_SCORES",              &kScores,           nullptr,             nullptr,           kNoNextState,              nullptr},
    {"GS_TITLE_NEWGAMEMENU",         nullptr,            menuScreen,          &newGameMenu,      kNoNextState,              afterNewGameMenu},
    {"GS_TITLE_PLAYERNUMSELECT",     nullptr,            menuScreen,          &playerNumMenu,    kNoNextState,              afterPlayerNumMenu},
    {"GS_TITLE_RELATIONSHIPSELECT",  nullptr,            menuScreen,          &relationshipMenu, kNoNextState,              afterRelationshipMenu},
    {"GS_TITLE_WELCOME",             &kWelcome,          nullptr,             nullptr,           GS_GAME_LEVELX,            nullptr},
    {"GS_CONTINUE_ENTERTEAMNAME",    nullptr,            enterTeamNameScreen, nullptr,           kNoNextState,              nullptr},
    {"GS_CONTINUE_NAMENOTFOUND",     &kNameNotFound,     nullptr,             nullptr,           GS_CONTINUE_ENTERTEAMNAME, nullptr},
    {"GS_CONTINUE_WELCOMEBACK",      &kWelcomeBack,      nullptr,             nullptr,           GS_GAME_CONFIRMATION,      nullptr},
    {"GS_GAME_LEVELX",               &kLevel,            nullptr,             nullptr,           GS_GAME_DESCRIPTION,       nullptr},
    {"GS_GAME_DESCRIPTION",          &kDescription,      nullptr,             nullptr,           GS_GAME_LOGBACKIN,         nullptr},
    {"GS_GAME_LOGBACKIN",            &kLogBackIn,        nullptr,             nullptr,           GS_GAME_GOODLUCK,          nullptr},
    {"GS_GAME_CONFIRMATION",         nullptr,            confirmationScreen,  nullptr,           GS_GAME_GAMEOVER,          nullptr},
    {"GS_GAME_GAMEOVER",             &kGameOver,         nullptr,             nullptr,           GS_GAME_LOGBACKIN,         nullptr},
    {"GS_GAME_SUCCESS",              &kSuccess,          nullptr,             nullptr,           kNoNextState,              afterSuccess},
    {"GS_GAME_GAMEOVER_SUCCESS",     &kFinished,         nullptr,             nullptr,           GS_INTRO_GAMENAME,         nullptr},
    {"GS_GAME_GOODLUCK",             &kGoodLuck,         nullptr,             nullptr,           GS_INTRO_GAMENAME,         nullptr},
    {"GS_CONTINUE_TEAMSUNREACHABLE", &kTeamsUnreachable, nullptr,             nullptr,           GS_INTRO_GAMENAME,         nullptr},
    {"GS_CONTINUE_TEAMSWAITING",     &kTeamsWaiting,     nullptr,             nullptr,           kNoNextState,              nullptr},
};
// clang-format on

static_assert(std::size(kStateTable) == GS_COUNT, "state table out of step with GameState");

bool wellFormed(const StateRow& row) {
    const bool oneScreen = (row.message == nullptr) != (row.screen == nullptr);
    const bool menuOnMenuScreen = row.menu == nullptr || row.screen == menuScreen;
    const bool oneWayOn = row.next == kNoNextState || row.followUp == nullptr;
    return oneScreen && menuOnMenuScreen && oneWayOn;
}
