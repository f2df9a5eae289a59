// The main loop's state machine: the trace line of every visit, the
// follow-up transitions, and whole visits played through the fake platform.
#include "app/main_loop.h"
#include "app/state_table.h"
#include "fake_platform.h"
#include "files.h"
#include "screen_test.h"
#include "screens/visit.h"
#include "teams/team_list.h"

#include <allegro.h>
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <vector>

namespace {

// Drives the state machine one mainLoopPass at a time. A pass runs the screen of currentState,
// prints the state's name and the find-partner flag as a trace line, and leaves the next state in
// currentState, so a test sets or inherits that global, plays its input and then reads it back.
// Table checks come first, then single screens ended by Escape or left alone, then whole visits
// whose traces, teams and save file are compared. Teams come from addTeam, which also makes the
// added team the one the visit plays as.
struct NamedState {
    GameState state;
    const char* name;
};

// Rows stand in enum order, because the name test uses the row number as the state's value. The
// same rows feed EscapedVisit, so a state added here also gets its two Escape tests.
const NamedState kNames[] = {
    {GS_INTRO_GAMENAME, "GS_INTRO_GAMENAME"},
    {GS_INTRO_SCORES, "GS_INTRO_SCORES"},
    {GS_TITLE_NEWGAMEMENU, "GS_TITLE_NEWGAMEMENU"},
    {GS_TITLE_PLAYERNUMSELECT, "GS_TITLE_PLAYERNUMSELECT"},
    {GS_TITLE_RELATIONSHIPSELECT, "GS_TITLE_RELATIONSHIPSELECT"},
    {GS_TITLE_WELCOME, "GS_TITLE_WELCOME"},
    {GS_CONTINUE_ENTERTEAMNAME, "GS_CONTINUE_ENTERTEAMNAME"},
    {GS_CONTINUE_NAMENOTFOUND, "GS_CONTINUE_NAMENOTFOUND"},
    {GS_CONTINUE_WELCOMEBACK, "GS_CONTINUE_WELCOMEBACK"},
    {GS_GAME_LEVELX, "GS_GAME_LEVELX"},
    {GS_GAME_DESCRIPTION, "GS_GAME_DESCRIPTION"},
    {GS_GAME_LOGBACKIN, "GS_GAME_LOGBACKIN"},
    {GS_GAME_CONFIRMATION, "GS_GAME_CONFIRMATION"},
    {GS_GAME_GAMEOVER, "GS_GAME_GAMEOVER"},
    {GS_GAME_SUCCESS, "GS_GAME_SUCCESS"},
    {GS_GAME_GAMEOVER_SUCCESS, "GS_GAME_GAMEOVER_SUCCESS"},
    {GS_GAME_GOODLUCK, "GS_GAME_GOODLUCK"},
    {GS_CONTINUE_TEAMSUNREACHABLE, "GS_CONTINUE_TEAMSUNREACHABLE"},
    {GS_CONTINUE_TEAMSWAITING, "GS_CONTINUE_TEAMSWAITING"},
};

void PrintTo(const NamedState& s, std::ostream* out) {
    *out << s.name;
}

TEST(StateTable, EveryRowIsWellFormed) {
    for (int state = 0; state < GS_COUNT; ++state)
        EXPECT_TRUE(wellFormed(kStateTable[state])) << kStateTable[state].name;
}

TEST(StateNames, NineteenInEnumOrder) {
    // This must stop the test rather than just report: the loop below runs to GS_COUNT, and a
    // larger count would index past the 19 rows of kNames.
    ASSERT_EQ(GS_COUNT, 19);
    for (int i = 0; i < GS_COUNT; ++i) {
        EXPECT_EQ(kNames[i].state, i);
        EXPECT_STREQ(kStateTable[i].name, kNames[i].name);
    }
}

// Escape held from the start ends every screen at its first tick, before any
// update: the visit shows only the trace line and the skipped follow-up.
class EscapedVisit : public ScreenTest,
                     public testing::WithParamInterface<std::tuple<NamedState, bool>> {};

// The flag is set before the pass and compared after it, so a skipped follow-up that cleared or
// set it would show. Comparing the whole captured output also proves that the pass printed nothing
// besides its trace line.
TEST_P(EscapedVisit, TracesNameAndFlagThenReturnsToTheTitle) {
    const auto [named, flag] = GetParam();
    addTeam(0, 0, 9);
    currentState = named.state;
    visit.findPartnerFlag = flag;
    hold(KEY_ESC);
    testing::internal::CaptureStdout();
    mainLoopPass();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              std::string(named.name) + (flag ? ",1\n" : ",0\n"));
    EXPECT_EQ(currentState, GS_INTRO_GAMENAME);
    EXPECT_EQ(visit.findPartnerFlag, flag);
}

INSTANTIATE_TEST_SUITE_P(AllStates, EscapedVisit,
                         testing::Combine(testing::ValuesIn(kNames), testing::Bool()),
                         [](const auto& info) {
                             // Combine pairs 19 states with both flag values, 38 tests, so the
                             // flag has to be part of the name to keep names unique, as in
                             // GS_GAME_SUCCESS_Flag1.
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "_Flag1" : "_Flag0");
                         });

// Screens left alone: each ends by its own limit and the next state comes
// from the screen or from the follow-up.
struct LeftAlone {
    const char* name;
    GameState dispatched;
    bool flag;
    int secondsPerUpdate; // the calendar clock's pace, for the limits in seconds
    GameState next;
};

// Rows with a pace of 1 are screens whose limit is counted in calendar seconds; the others must
// end while that clock stands still. Success appears twice because the flag picks its follow-up:
// without it the next level, with it the relationship menu. GS_CONTINUE_TEAMSWAITING has no row,
// as its outcome depends on the store's answer.
const LeftAlone kLeftAlone[] = {
    {"Title", GS_INTRO_GAMENAME, false, 0, GS_INTRO_SCORES},
    {"Scores", GS_INTRO_SCORES, false, 0, GS_INTRO_GAMENAME},
    {"NewGameMenu", GS_TITLE_NEWGAMEMENU, false, 1, GS_INTRO_GAMENAME},
    {"PlayerNumMenu", GS_TITLE_PLAYERNUMSELECT, false, 1, GS_INTRO_GAMENAME},
    {"RelationshipMenu", GS_TITLE_RELATIONSHIPSELECT, false, 1, GS_INTRO_GAMENAME},
    {"RelationshipMenuWithFlag", GS_TITLE_RELATIONSHIPSELECT, true, 1, GS_INTRO_GAMENAME},
    {"Welcome", GS_TITLE_WELCOME, false, 0, GS_GAME_LEVELX},
    {"EnterTeamName", GS_CONTINUE_ENTERTEAMNAME, false, 1, GS_INTRO_GAMENAME},
    {"NameNotFound", GS_CONTINUE_NAMENOTFOUND, false, 0, GS_CONTINUE_ENTERTEAMNAME},
    {"WelcomeBack", GS_CONTINUE_WELCOMEBACK, false, 0, GS_GAME_CONFIRMATION},
    {"Level", GS_GAME_LEVELX, false, 0, GS_GAME_DESCRIPTION},
    {"Description", GS_GAME_DESCRIPTION, false, 0, GS_GAME_LOGBACKIN},
    {"LogBackIn", GS_GAME_LOGBACKIN, false, 0, GS_GAME_GOODLUCK},
    {"ConfirmationTimeOut", GS_GAME_CONFIRMATION, false, 1, GS_GAME_GAMEOVER},
    {"GameOver", GS_GAME_GAMEOVER, false, 0, GS_GAME_LOGBACKIN},
    {"Success", GS_GAME_SUCCESS, false, 0, GS_GAME_LEVELX},
    {"SuccessWithFlag", GS_GAME_SUCCESS, true, 0, GS_TITLE_RELATIONSHIPSELECT},
    {"Finished", GS_GAME_GAMEOVER_SUCCESS, false, 0, GS_INTRO_GAMENAME},
    {"GoodLuck", GS_GAME_GOODLUCK, false, 0, GS_INTRO_GAMENAME},
    {"TeamsUnreachable", GS_CONTINUE_TEAMSUNREACHABLE, false, 0, GS_INTRO_GAMENAME},
};

void PrintTo(const LeftAlone& c, std::ostream* out) {
    *out << c.name;
}

class LeftAloneVisit : public ScreenTest, public testing::WithParamInterface<LeftAlone> {};

TEST_P(LeftAloneVisit, EndsInTheNextState) {
    const LeftAlone& c = GetParam();
    addTeam(3, 0, 20);
    currentState = c.dispatched;
    visit.findPartnerFlag = c.flag;
    const int pace = c.secondsPerUpdate;
    // Moves the fake calendar clock on at every update by the case's pace, which is what lets a
    // limit in seconds run out without real waiting.
    tickByTick([pace](int) { fake.now += pace; });
    // The trace line is captured just to keep it out of the test's output; its text is checked by
    // the other tests.
    testing::internal::CaptureStdout();
    mainLoopPass();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(currentState, c.next);
    EXPECT_EQ(visit.findPartnerFlag, c.flag);
}

INSTANTIATE_TEST_SUITE_P(Screens, LeftAloneVisit, testing::ValuesIn(kLeftAlone),
                         [](const auto& info) { return std::string(info.param.name); });

// Whole visits, one main-loop pass per screen, with what the players do on
// each screen; the trace is checked line by line.
class Visit : public ScreenTest {
  protected:
    std::vector<std::string> trace;

    void pass(const std::vector<Step>& steps = {}) { tracedPass(steps, trace); }
    void passes(int count) {
        for (int i = 0; i < count; ++i)
            pass();
    }
    // Space at the first update takes the title to the new-game menu; left alone, the same screen
    // goes on to the scores.
    static std::vector<Step> holdSpace() {
        return {{1, [] { hold(KEY_SPACE); }}};
    }
    static std::vector<Step> typeAtStart(const std::string& text) {
        // The text is captured by value because the step runs later, inside the pass, when the
        // caller's string may be gone.
        return {{1, [text] { typeLine(text); }}};
    }
};

TEST_F(Visit, NewTeamOfTwo) {
    pass(holdSpace());
    pass(chooseMenuOption(0)); // NEW GAME
    pass(chooseMenuOption(1)); // 2 PLAYERS
    pass(chooseMenuOption(1)); // FRIENDS
    // Welcome, level, description, log back in and good luck need no input, so these five passes
    // end by themselves.
    passes(5);
    EXPECT_EQ(trace,
              (std::vector<std::string>{
                  "GS_INTRO_GAMENAME,0", "GS_TITLE_NEWGAMEMENU,0", "GS_TITLE_PLAYERNUMSELECT,0",
                  "GS_TITLE_RELATIONSHIPSELECT,0", "GS_TITLE_WELCOME,0", "GS_GAME_LEVELX,0",
                  "GS_GAME_DESCRIPTION,0", "GS_GAME_LOGBACKIN,0", "GS_GAME_GOODLUCK,0"}));
    EXPECT_EQ(currentState, GS_INTRO_GAMENAME);
    // Menu options count from 0 but the stored choice from 1: option 1 becomes choice 2, whose
    // chain starts at task 9. That is the 9 in the team and at the end of its save line.
    EXPECT_EQ(visit.relationshipChoice, 2);
    ASSERT_EQ(allTeams.size(), 1u);
    EXPECT_EQ(allTeams[0].taskIndex, 9);
    EXPECT_EQ(allTeams[0].taskCounter, 1);
    EXPECT_EQ(readSaveFile(), "0,0,0,9,\n");
}

// One player skips the relationship menu, so the choice stays 0 and the team gets task 0, the
// search for a partner.
TEST_F(Visit, NewSinglePlayerStartsOnTaskZero) {
    pass(holdSpace());
    pass(chooseMenuOption(0)); // NEW GAME
    pass(chooseMenuOption(0)); // 1 PLAYER
    pass();                    // welcome
    EXPECT_EQ(trace,
              (std::vector<std::string>{"GS_INTRO_GAMENAME,0", "GS_TITLE_NEWGAMEMENU,0",
                                        "GS_TITLE_PLAYERNUMSELECT,0", "GS_TITLE_WELCOME,0"}));
    EXPECT_EQ(currentState, GS_GAME_LEVELX);
    EXPECT_EQ(visit.relationshipChoice, 0);
    ASSERT_EQ(allTeams.size(), 1u);
    EXPECT_EQ(allTeams[0].taskIndex, 0);
}

TEST_F(Visit, ReturningTeamConfirmsAndMovesOn) {
    addTeam(0, 0, 9);
    addTeam(1, 0, 27);
    // addTeam left the second team as the visit's own. Without this reset the final check for key
    // 1 would pass even if the log-in had found nobody.
    visit.team.storeKey = -1;
    pass(holdSpace());
    pass(chooseMenuOption(1)); // CONTINUE
    pass(typeAtStart("ant"));
    pass();                               // welcome back
    // A is player 1's yes and J is player 2's. Task 27 is not the end of its chain, so the team
    // moves to 28 and its counter goes from 1 to 2.
    pass(pressKeysAt(1, {KEY_A, KEY_J})); // confirmation
    pass();                               // success
    EXPECT_EQ(trace,
              (std::vector<std::string>{"GS_INTRO_GAMENAME,0", "GS_TITLE_NEWGAMEMENU,0",
                                        "GS_CONTINUE_ENTERTEAMNAME,0", "GS_CONTINUE_WELCOMEBACK,0",
                                        "GS_GAME_CONFIRMATION,0", "GS_GAME_SUCCESS,0"}));
    EXPECT_EQ(currentState, GS_GAME_LEVELX);
    EXPECT_EQ(visit.team.storeKey, 1);
    EXPECT_EQ(allTeams[1].taskIndex, 28);
    EXPECT_EQ(allTeams[1].taskCounter, 2);
    EXPECT_EQ(readSaveFile(), "0,0,0,9,\n0,1,0,28,\n");
}

// One player's refusal is enough: J still says yes for player 2, yet the task stays 12 and the
// counter 1.
TEST_F(Visit, FailedConfirmationSendsTheTeamAwayWithTheSameTask) {
    addTeam(1, 0, 12);
    currentState = GS_GAME_CONFIRMATION;
    pass(pressKeysAt(1, {KEY_Z, KEY_J}));
    passes(3);
    EXPECT_EQ(trace, (std::vector<std::string>{"GS_GAME_CONFIRMATION,0", "GS_GAME_GAMEOVER,0",
                                               "GS_GAME_LOGBACKIN,0", "GS_GAME_GOODLUCK,0"}));
    EXPECT_EQ(currentState, GS_INTRO_GAMENAME);
    EXPECT_EQ(allTeams[0].taskIndex, 12);
    EXPECT_EQ(allTeams[0].taskCounter, 1);
}

TEST_F(Visit, LastTaskOfAChainFinishesTheTeam) {
    // Task 22 closes its chain, so the next index is -1. That value is stored and saved as the
    // mark of a finished team, and the pass goes to the final screen instead of GS_GAME_SUCCESS.
    addTeam(1, 0, 22);
    currentState = GS_GAME_CONFIRMATION;
    pass(pressKeysAt(1, {KEY_A, KEY_J}));
    pass();
    EXPECT_EQ(trace,
              (std::vector<std::string>{"GS_GAME_CONFIRMATION,0", "GS_GAME_GAMEOVER_SUCCESS,0"}));
    EXPECT_EQ(currentState, GS_INTRO_GAMENAME);
    EXPECT_EQ(allTeams[0].taskIndex, -1);
    EXPECT_EQ(readSaveFile(), "0,1,0,-1,\n");
}

TEST_F(Visit, SinglePlayerWhoFoundAPartnerPicksARelationship) {
    // Task 0 also ends its chain, but confirming it does not finish the team. It raises the flag,
    // and the relationship menu then starts a chain for the existing team: option 3 is choice 4,
    // which begins at task 23.
    addTeam(1, 0, 0);
    currentState = GS_GAME_CONFIRMATION;
    pass(pressKeysAt(1, {KEY_A, KEY_J}));
    pass();                    // success, task 0
    pass(chooseMenuOption(3)); // STRANGERS
    EXPECT_EQ(trace, (std::vector<std::string>{"GS_GAME_CONFIRMATION,0", "GS_GAME_SUCCESS,1",
                                               "GS_TITLE_RELATIONSHIPSELECT,1"}));
    // The trace line is printed before the screen acts, so the menu's own line still shows 1. It
    // takes one more pass to see the cleared flag in the trace.
    pass();
    EXPECT_EQ(trace.back(), "GS_GAME_LEVELX,0");
    EXPECT_EQ(visit.relationshipChoice, 4);
    ASSERT_EQ(allTeams.size(), 1u);
    EXPECT_EQ(allTeams[0].taskIndex, 23);
    EXPECT_EQ(allTeams[0].taskCounter, 2);
    EXPECT_FALSE(visit.findPartnerFlag);
}

} // namespace
