/*
 * Ties each game state to the screen that runs it and to the way on from there. The menu rows
 * choose their next state with the functions below, which read the selection the menu left in
 * menuState and record the choice in `visit`. visit.findPartnerFlag links several of them: it
 * decides whether the relationship menu creates a new team or moves the present one on. The
 * assertion under the table compares only the number of rows with GS_COUNT, so a new state's row
 * must also be put in the right place by hand.
 */
#include "app/state_table.h"

#include "screens/menus.h"
#include "screens/screens.h"
#include "screens/visit.h"
#include "tasks/task_catalogue.h"
#include "teams/team_store.h"

#include <iterator>

namespace {

// Selection 0 starts a new team; any other selection goes on to typing the name of an existing
// one.
GameState afterNewGameMenu() {
    return menuState.selection == 0 ? GS_TITLE_PLAYERNUMSELECT : GS_CONTINUE_ENTERTEAMNAME;
}

// The flag is cleared before the choice is looked at. If it stayed set from earlier,
// afterRelationshipMenu would advance the visit's team instead of creating one.
GameState afterPlayerNumMenu() {
    visit.findPartnerFlag = false;
    if (menuState.selection != 0)
        return GS_TITLE_RELATIONSHIPSELECT;
    // Relationship 0 stands for a single player, so the relationship menu is skipped and the team
    // is asked for with the first task for 0. The next state is whatever askForTeam returns.
    visit.relationshipChoice = 0;
    return askForTeam(teamStore->askCreate(firstTaskFor(0)));
}

// Reached by two routes: from the player number menu with the flag clear, for a new team, and from
// afterSuccess with the flag set, for a team that exists already.
GameState afterRelationshipMenu() {
    // Menu entries count from 0, but relationship 0 is taken by the single player, so everything
    // moves up by one: selection 2 is stored as 3.
    visit.relationshipChoice = menuState.selection + 1;
    if (!visit.findPartnerFlag)
        return askForTeam(teamStore->askCreate(firstTaskFor(visit.relationshipChoice)));
    // A lone player came back with a partner: the same team starts a chain.
    advanceVisitTeam(firstTaskFor(0), firstTaskFor(visit.relationshipChoice));
    // Cleared once the partner is dealt with; otherwise afterSuccess would send the team back to
    // the relationship menu after its next success.
    visit.findPartnerFlag = false;
    return GS_GAME_LEVELX;
}

// With the flag set, the relationship menu comes first, and afterRelationshipMenu then leads to
// GS_GAME_LEVELX, where the other case goes directly.
GameState afterSuccess() {
    return visit.findPartnerFlag ? GS_TITLE_RELATIONSHIPSELECT : GS_GAME_LEVELX;
}

} // namespace

// clang-format off
constexpr StateRow kStateTable[] = {
    // name                          message             menu               screen               next                       followUp
    {"GS_INTRO_GAMENAME",            &kTitle,            nullptr,           nullptr,             kNoState,                  nullptr},
    {"GS_INTRO_SCORES",              &kSecondAttract,    nullptr,           nullptr,             kNoState,                  nullptr},
    {"GS_TITLE_NEWGAMEMENU",         nullptr,            &newGameMenu,      nullptr,             kNoState,                  afterNewGameMenu},
    {"GS_TITLE_PLAYERNUMSELECT",     nullptr,            &playerNumMenu,    nullptr,             kNoState,                  afterPlayerNumMenu},
    {"GS_TITLE_RELATIONSHIPSELECT",  nullptr,            &relationshipMenu, nullptr,             kNoState,                  afterRelationshipMenu},
    {"GS_TITLE_WELCOME",             &kWelcome,          nullptr,           nullptr,             GS_GAME_LEVELX,            nullptr},
    {"GS_CONTINUE_ENTERTEAMNAME",    nullptr,            nullptr,           enterTeamNameScreen, kNoState,                  nullptr},
    {"GS_CONTINUE_NAMENOTFOUND",     &kNameNotFound,     nullptr,           nullptr,             GS_CONTINUE_ENTERTEAMNAME, nullptr},
    {"GS_CONTINUE_WELCOMEBACK",      &kWelcomeBack,      nullptr,           nullptr,             GS_GAME_CONFIRMATION,      nullptr},
    {"GS_GAME_LEVELX",               &kLevel,            nullptr,           nullptr,             GS_GAME_DESCRIPTION,       nullptr},
    {"GS_GAME_DESCRIPTION",          &kDescription,      nullptr,           nullptr,             GS_GAME_LOGBACKIN,         nullptr},
    {"GS_GAME_LOGBACKIN",            &kLogBackIn,        nullptr,           nullptr,             GS_GAME_GOODLUCK,          nullptr},
    {"GS_GAME_CONFIRMATION",         nullptr,            nullptr,           confirmationScreen,  GS_GAME_GAMEOVER,          nullptr},
    {"GS_GAME_GAMEOVER",             &kNotConfirmed,     nullptr,           nullptr,             GS_GAME_LOGBACKIN,         nullptr},
    {"GS_GAME_SUCCESS",              &kSuccess,          nullptr,           nullptr,             kNoState,                  afterSuccess},
    {"GS_GAME_GAMEOVER_SUCCESS",     &kFinished,         nullptr,           nullptr,             GS_INTRO_GAMENAME,         nullptr},
    {"GS_GAME_GOODLUCK",             &kGoodLuck,         nullptr,           nullptr,             GS_INTRO_GAMENAME,         nullptr},
    {"GS_CONTINUE_TEAMSUNREACHABLE", &kTeamsUnreachable, nullptr,           nullptr,             GS_INTRO_GAMENAME,         nullptr},
    {"GS_CONTINUE_TEAMSWAITING",     &kTeamsWaiting,     nullptr,           nullptr,             kNoState,                  nullptr},
};
// clang-format on

static_assert(std::size(kStateTable) == GS_COUNT, "state table out of step with GameState");

// Each comparison adds 0 or 1, so a row with no screen or with two gives a sum other than 1 and
// fails. A row with both a next state and a follow-up fails too, but one with neither passes:
// GS_INTRO_GAMENAME has only a message, and its screen must name the next state itself.
bool wellFormed(const StateRow& row) {
    const int screens = (row.message != nullptr) + (row.menu != nullptr) + (row.screen != nullptr);
    const bool oneWayOn = row.next == kNoState || row.followUp == nullptr;
    return screens == 1 && oneWayOn;
}
