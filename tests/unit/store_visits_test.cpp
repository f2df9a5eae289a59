// Visits played against a store that tests can cut off: every new team, log-in
// and confirmation goes through the store, and a store out of reach sends the
// players to the message that says so, with no team made or found.
#include "app/main_loop.h"
#include "app/session.h"
#include "fake_platform.h"
#include "fake_store.h"
#include "files.h"
#include "screen_test.h"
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
        game.currentState = GS_GAME_CONFIRMATION;
        pass(pressKeysAt(1, {player1Key, player2Key}));
    }
};

TEST_F(StoreVisit, ANewTeamThatCannotBeMadeIsToldSoAndNoCodeNameIsShown) {
    store.unreachable = true;
    pass({{1, [] { hold(KEY_SPACE); }}});
    pass(chooseMenuOption(0)); // NEW GAME
    pass(chooseMenuOption(1)); // 2 PLAYERS
    pass(chooseMenuOption(1)); // FRIENDS
    const int presentsBefore = fake.presents;
    pass(); // welcome
    EXPECT_EQ(fake.presents, presentsBefore) << "the welcome showed a picture";
    pass(); // the message
    EXPECT_EQ(trace, (Lines{"GS_INTRO_GAMENAME,0", "GS_TITLE_NEWGAMEMENU,0",
                            "GS_TITLE_PLAYERNUMSELECT,0", "GS_TITLE_RELATIONSHIPSELECT,0",
                            "GS_TITLE_WELCOME,0", "GS_CONTINUE_TEAMSUNREACHABLE,0"}));
    EXPECT_EQ(game.currentState, GS_INTRO_GAMENAME);
    EXPECT_EQ(store.calls, (Lines{"create 9"}));
    EXPECT_TRUE(TeamList.empty());
    EXPECT_EQ(game.team.storeKey, -1);
    EXPECT_EQ(readSaveFile(), "");

    // Reachable again: the next visit gets its team as ever.
    store.unreachable = false;
    game.currentState = GS_TITLE_WELCOME;
    pass();
    EXPECT_EQ(game.currentState, GS_GAME_LEVELX);
    EXPECT_EQ(game.team.storeKey, 0);
    EXPECT_EQ(readSaveFile(), "0,0,0,9,\n");
}

TEST_F(StoreVisit, ALogInThatCannotBeCheckedIsToldSoAndFindsNoTeam) {
    addTeam(0, 0, 9);
    addTeam(2, 2, 13); // apple2
    game.team.storeKey = -1;
    store.unreachable = true;
    toCodeEntry();
    pass({{1, [] { typeLine("apple2"); }}});
    pass();
    EXPECT_EQ(trace, (Lines{"GS_INTRO_GAMENAME,0", "GS_TITLE_NEWGAMEMENU,0",
                            "GS_CONTINUE_ENTERTEAMNAME,0", "GS_CONTINUE_TEAMSUNREACHABLE,0"}))
        << "no ERRRRRR: the name was not looked up";
    EXPECT_EQ(game.currentState, GS_INTRO_GAMENAME);
    EXPECT_EQ(store.calls, (Lines{"find apple2"}));
    EXPECT_EQ(game.team.storeKey, -1);
}

TEST_F(StoreVisit, ALogInGoesThroughTheStore) {
    addTeam(0, 0, 9);
    addTeam(2, 2, 13); // apple2
    game.team.storeKey = -1;
    toCodeEntry();
    pass({{1, [] { typeLine("apple2"); }}});
    EXPECT_EQ(trace.back(), "GS_CONTINUE_ENTERTEAMNAME,0");
    EXPECT_EQ(game.currentState, GS_CONTINUE_WELCOMEBACK);
    EXPECT_EQ(store.calls, (Lines{"find apple2"}));
    EXPECT_EQ(game.team.storeKey, 1);
}

TEST_F(StoreVisit, AConfirmedTaskAdvancesTheTeamFromTheTaskShown) {
    addTeam(0, 0, 9);
    addTeam(2, 7, 13, 3);
    confirm(KEY_A, KEY_J);
    EXPECT_EQ(store.calls, (Lines{"advance 1 13 14"}));
    EXPECT_EQ(game.currentState, GS_GAME_SUCCESS);
    EXPECT_EQ(TeamList[1].taskIndex, 14);
    EXPECT_EQ(TeamList[1].taskCounter, 4);
    EXPECT_EQ(readSaveFile(), "0,0,0,9,\n0,2,7,14,\n");
}

TEST_F(StoreVisit, ARefusedConfirmationAsksNothingOfTheStore) {
    addTeam(2, 7, 13, 3);
    confirm(KEY_A, KEY_M);
    EXPECT_TRUE(store.calls.empty());
    EXPECT_EQ(TeamList[0].taskIndex, 13);
}

TEST_F(StoreVisit, ALonePlayersPartnerStartsTheChainThroughTheStore) {
    addTeam(1, 0, 0);
    confirm(KEY_A, KEY_J);
    EXPECT_TRUE(store.calls.empty()) << "the partner search only sets the flag";
    EXPECT_TRUE(game.findPartnerFlag);
    pass();                    // success, task 0
    pass(chooseMenuOption(3)); // STRANGERS
    EXPECT_EQ(store.calls, (Lines{"advance 0 0 23"}));
    EXPECT_EQ(game.currentState, GS_GAME_LEVELX);
    EXPECT_FALSE(game.findPartnerFlag);
    EXPECT_EQ(TeamList[0].taskIndex, 23);
    EXPECT_EQ(TeamList[0].taskCounter, 2);
    EXPECT_EQ(readSaveFile(), "0,1,0,23,\n");
}

TEST_F(StoreVisit, EveryScreenHasASavePointAtEachEnd) {
    addTeam(1, 0, 12);
    game.currentState = GS_GAME_GOODLUCK;
    pass();
    EXPECT_EQ(store.savePoints, 2);
    EXPECT_EQ(store.finishes, 0);
}

} // namespace
