// Visits played against a store that tests can cut off: every new team, log-in
// and confirmation goes through the store, and a store out of reach sends the
// players to the message that says so, with no team made or found.
#include "app/main_loop.h"
#include "fake_platform.h"
#include "fake_store.h"
#include "files.h"
#include "picture.h"
#include "screen_test.h"
#include "screens/screens.h"
#include "screens/visit.h"
#include "teams/team_list.h"

#include <allegro.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

class StoreVisit : public ScreenTest {
  protected:
    FakeStore store;
    Lines trace;

    void SetUp() override {
        ScreenTest::SetUp();
        teamStore = &store;
    }
    // One main-loop pass: one screen, its trace line kept.
    void pass(const std::vector<Step>& steps = {}) { tracedPass(steps, trace); }
    // From the title to the code-word prompt.
    void toCodeEntry() {
        pass({{1, [] { hold(KEY_SPACE); }}});
        pass(chooseMenuOption(1)); // CONTINUE
    }
    void confirm(int player1Key, int player2Key) {
        currentState = GS_GAME_CONFIRMATION;
        pass(pressKeysAt(1, {player1Key, player2Key}));
    }
};

TEST_F(StoreVisit, ANewTeamThatCannotBeMadeIsToldSoAndNoCodeNameIsShown) {
    store.unreachable = true;
    pass({{1, [] { hold(KEY_SPACE); }}});
    pass(chooseMenuOption(0)); // NEW GAME
    pass(chooseMenuOption(1)); // 2 PLAYERS
    pass(chooseMenuOption(1)); // FRIENDS
    pass();                    // the message, with no welcome before it
    EXPECT_EQ(trace,
              (Lines{"GS_INTRO_GAMENAME,0", "GS_TITLE_NEWGAMEMENU,0", "GS_TITLE_PLAYERNUMSELECT,0",
                     "GS_TITLE_RELATIONSHIPSELECT,0", "GS_CONTINUE_TEAMSUNREACHABLE,0"}));
    EXPECT_EQ(currentState, GS_INTRO_GAMENAME);
    EXPECT_EQ(store.calls, (Lines{"create 9"}));
    EXPECT_TRUE(allTeams.empty());
    EXPECT_EQ(visit.team.storeKey, -1);
    EXPECT_EQ(readSaveFile(), "");

    // Reachable again: the next visit gets its team as ever.
    store.unreachable = false;
    currentState = GS_TITLE_RELATIONSHIPSELECT;
    pass(chooseMenuOption(1));
    EXPECT_EQ(currentState, GS_TITLE_WELCOME);
    EXPECT_EQ(visit.team.storeKey, 0);
    pass();
    EXPECT_EQ(currentState, GS_GAME_LEVELX);
    EXPECT_EQ(readSaveFile(), "0,0,0,9,\n");
}

// A store that has not answered yet: the players see a waiting screen that
// goes on as soon as the answer comes, or tells them after three seconds
// that the teams cannot be reached. A late answer lands on no later visit.
struct WaitCase {
    const char* name;
    bool logIn;        // else a welcome
    int answeredAfter; // the update after which the store answers; 0: never
    GameState next;
    int updates; // of the waiting screen
};

void PrintTo(const WaitCase& c, std::ostream* out) {
    *out << c.name;
}

class StoreWait : public StoreVisit, public testing::WithParamInterface<WaitCase> {};

TEST_P(StoreWait, WaitsForTheAnswerThreeSecondsAtMost) {
    const WaitCase& c = GetParam();
    addTeam(2, 2, 13); // apple2
    visit.team = Team{};
    store.silent = true;
    if (c.logIn) {
        toCodeEntry();
        pass({{1, [] { typeLine("apple2"); }}});
    } else {
        currentState = GS_TITLE_RELATIONSHIPSELECT;
        pass(chooseMenuOption(1));
    }
    ASSERT_EQ(currentState, GS_CONTINUE_TEAMSWAITING);
    int updates = 0;
    playSteps({{1,
                [] {
                    EXPECT_TRUE(canvasShows(
                        makecol(0, 0, 0), {centred("ONE MOMENT...", 55, makecol(100, 100, 100))}));
                }},
               {c.answeredAfter, [this] { store.speak(); }}},
              &updates);
    testing::internal::CaptureStdout();
    mainLoopPass();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "GS_CONTINUE_TEAMSWAITING,0\n");
    EXPECT_EQ(updates, c.updates);
    EXPECT_EQ(currentState, c.next);
    if (c.next == GS_CONTINUE_TEAMSUNREACHABLE) {
        EXPECT_EQ(visit.team.storeKey, -1) << "no team without an answer";
        store.speak(); // too late
        store.silent = false;
        currentState = askForTeam(teamStore->askFind("angle9"));
        EXPECT_EQ(currentState, GS_CONTINUE_NAMENOTFOUND) << "the next visit's own answer";
        EXPECT_EQ(visit.team.storeKey, -1);
    } else {
        EXPECT_EQ(formatCodeName(visit.team.codeName), c.logIn ? "apple2" : "angle");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Answers, StoreWait,
    testing::Values(WaitCase{"WelcomeAnswered", false, 10, GS_TITLE_WELCOME, 11},
                    WaitCase{"LogInAnswered", true, 134, GS_CONTINUE_WELCOMEBACK, 135},
                    WaitCase{"WelcomeNeverAnswered", false, 0, GS_CONTINUE_TEAMSUNREACHABLE, 135},
                    WaitCase{"LogInNeverAnswered", true, 0, GS_CONTINUE_TEAMSUNREACHABLE, 135}),
    [](const auto& info) { return std::string(info.param.name); });

// A database that answers within a few updates: the entry screen stays, with
// the name typed, and the waiting screen never flashes by.
TEST_F(StoreVisit, AQuickAnswerNeverShowsTheWaitingScreen) {
    addTeam(2, 2, 13); // apple2
    visit.team = Team{};
    store.silent = true;
    toCodeEntry();
    pass({{1,
           [] {
               for (const char c : std::string("apple2"))
                   typeKey(static_cast<unsigned char>(c), scancodeOf(c));
           }},
          {2, [] { typeKey('\r', KEY_ENTER); }},
          {5, [this] {
               EXPECT_TRUE(glyphsShown({centred("apple2_", 60, makecol(255, 255, 255))}))
                   << "the entry stays while the answer comes";
               store.speak();
           }}});
    EXPECT_EQ(trace.back(), "GS_CONTINUE_ENTERTEAMNAME,0");
    EXPECT_EQ(currentState, GS_CONTINUE_WELCOMEBACK);
    EXPECT_EQ(formatCodeName(visit.team.codeName), "apple2");
}

TEST_F(StoreVisit, ALogInThatCannotBeCheckedIsToldSoAndFindsNoTeam) {
    addTeam(0, 0, 9);
    addTeam(2, 2, 13); // apple2
    visit.team.storeKey = -1;
    store.unreachable = true;
    toCodeEntry();
    pass({{1, [] { typeLine("apple2"); }}});
    pass();
    EXPECT_EQ(trace, (Lines{"GS_INTRO_GAMENAME,0", "GS_TITLE_NEWGAMEMENU,0",
                            "GS_CONTINUE_ENTERTEAMNAME,0", "GS_CONTINUE_TEAMSUNREACHABLE,0"}))
        << "no ERRRRRR: the name was not looked up";
    EXPECT_EQ(currentState, GS_INTRO_GAMENAME);
    EXPECT_EQ(store.calls, (Lines{"find apple2"}));
    EXPECT_EQ(visit.team.storeKey, -1);
}

TEST_F(StoreVisit, ALogInGoesThroughTheStore) {
    addTeam(0, 0, 9);
    addTeam(2, 2, 13); // apple2
    visit.team.storeKey = -1;
    toCodeEntry();
    pass({{1, [] { typeLine("apple2"); }}});
    EXPECT_EQ(trace.back(), "GS_CONTINUE_ENTERTEAMNAME,0");
    EXPECT_EQ(currentState, GS_CONTINUE_WELCOMEBACK);
    EXPECT_EQ(store.calls, (Lines{"find apple2"}));
    EXPECT_EQ(visit.team.storeKey, 1);
}

TEST_F(StoreVisit, AConfirmedTaskAdvancesTheTeamFromTheTaskShown) {
    addTeam(0, 0, 9);
    addTeam(2, 7, 13, 3);
    confirm(KEY_A, KEY_J);
    EXPECT_EQ(store.calls, (Lines{"advance 1 13 14"}));
    EXPECT_EQ(currentState, GS_GAME_SUCCESS);
    EXPECT_EQ(allTeams[1].taskIndex, 14);
    EXPECT_EQ(allTeams[1].taskCounter, 4);
    EXPECT_EQ(readSaveFile(), "0,0,0,9,\n0,2,7,14,\n");
}

TEST_F(StoreVisit, ARefusedConfirmationAsksNothingOfTheStore) {
    addTeam(2, 7, 13, 3);
    confirm(KEY_A, KEY_M);
    EXPECT_TRUE(store.calls.empty());
    EXPECT_EQ(allTeams[0].taskIndex, 13);
}

TEST_F(StoreVisit, ALonePlayersPartnerStartsTheChainThroughTheStore) {
    addTeam(1, 0, 0);
    confirm(KEY_A, KEY_J);
    EXPECT_TRUE(store.calls.empty()) << "the partner search only sets the flag";
    EXPECT_TRUE(visit.findPartnerFlag);
    pass();                    // success, task 0
    pass(chooseMenuOption(3)); // STRANGERS
    EXPECT_EQ(store.calls, (Lines{"advance 0 0 23"}));
    EXPECT_EQ(currentState, GS_GAME_LEVELX);
    EXPECT_FALSE(visit.findPartnerFlag);
    EXPECT_EQ(allTeams[0].taskIndex, 23);
    EXPECT_EQ(allTeams[0].taskCounter, 2);
    EXPECT_EQ(readSaveFile(), "0,1,0,23,\n");
}

TEST_F(StoreVisit, EveryScreenHasASavePointAtEachEnd) {
    addTeam(1, 0, 12);
    currentState = GS_GAME_GOODLUCK;
    pass();
    EXPECT_EQ(store.savePoints, 2);
    EXPECT_EQ(store.finishes, 0);
}

} // namespace
