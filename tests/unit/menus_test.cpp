// The menu screen on its three menus, and what the main loop makes of the
// chosen option.
#include "app/main_loop.h"
#include "fake_platform.h"
#include "files.h"
#include "picture.h"
#include "screen_test.h"
#include "screens/menus.h"
#include "screens/screens.h"
#include "screens/visit.h"
#include "tasks/task_catalogue.h"

#include <allegro.h>
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <vector>

namespace {

// One menu with the state that shows it and the texts it must draw. The position of a text in the
// options is the selection number that highlights it, and the name also ends the test's name, so
// it has to be letters, digits or underscores.
struct MenuCase {
    const char* name;
    GameState state;
    const Menu* menu;
    const char* title;
    std::vector<std::string> options;
};

const MenuCase kMenus[] = {
    {"NewGame", GS_TITLE_NEWGAMEMENU, &newGameMenu, "TOVAQUILL GAME", {"NEW GAME", "CONTINUE"}},
    {"PlayerNum",
     GS_TITLE_PLAYERNUMSELECT,
     &playerNumMenu,
     "NUMBER OF PLAYERS",
     {"1 PLAYER", "2 PLAYERS"}},
    {"Relationship",
     GS_TITLE_RELATIONSHIPSELECT,
     &relationshipMenu,
     "SELECT RELATIONSHIP",
     {"FAMILY", "FRIENDS", "LOVERS", "STRANGERS"}},
};

// GoogleTest finds this by the argument's type and prints the case by name instead of as raw
// bytes, so it has to stay in the namespace of the struct.
void PrintTo(const MenuCase& c, std::ostream* out) {
    *out << c.name;
}

// Builds the expected texts: the title at height 20, then the options from 50 down in steps of 15,
// so the third stands at 80. The selected one is yellow in brackets; the others have a space on
// both sides, which keeps each text the same number of characters in either form.
std::vector<ExpectedText> menuPicture(const MenuCase& c, int selection) {
    const int black = makecol(0, 0, 0);
    std::vector<ExpectedText> texts{centred(c.title, 20, makecol(100, 100, 100), black)};
    for (int i = 0; i < static_cast<int>(c.options.size()); ++i) {
        const int y = 50 + 15 * i;
        if (i == selection)
            texts.push_back(centred("[" + c.options[i] + "]", y, makecol(255, 255, 100), black));
        else
            texts.push_back(centred(" " + c.options[i] + " ", y, makecol(200, 200, 200), black));
    }
    return texts;
}

// Holds Escape after the given update, which the tests use to leave a menu without a choice. The
// key stays down until something releases it.
Step escapeAt(int update) {
    return {update, [] { hold(KEY_ESC); }};
}

// The menu the case shows, as the main loop would hand it to the screen.
const Menu* shownMenu = nullptr;
// The fixture takes the screen as a template argument, a function without parameters, so the menu
// reaches it through the pointer, which must be set before the screen runs.
GameState shownMenuScreen() {
    return menuScreen(*shownMenu);
}

class MenuScreen : public OneScreenTest<shownMenuScreen>,
                   public testing::WithParamInterface<MenuCase> {
  protected:
    void SetUp() override {
        OneScreenTest::SetUp();
        currentState = GetParam().state;
        shownMenu = GetParam().menu;
    }
    int optionCount() const { return static_cast<int>(GetParam().options.size()); }
};

TEST_P(MenuScreen, MainLoopShowsTheMenuOfTheStateWithTheFirstOptionHighlighted) {
    // With the pointer null, the menu can only come from the main loop's own choice by state.
    shownMenu = nullptr;
    // Shows that the callback ran at all; without it a pass that opened no screen would meet no
    // check.
    bool checked = false;
    tickByTick([&](int n) {
        if (n == 1) {
            EXPECT_TRUE(canvasShows(makecol(0, 0, 0), menuPicture(GetParam(), 0)));
            checked = true;
            hold(KEY_ESC);
        }
    });
    testing::internal::CaptureStdout();
    mainLoopPass();
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(checked);
}

// Press i is held after update 2i and read in update 2i + 1, so the odd updates show selections 0,
// 1, 2 and so on. With four options the presses come after updates 2, 4 and 6, and Escape after
// update 7, when the last option is highlighted.
TEST_P(MenuScreen, EachSelectionIsDrawnInBrackets) {
    std::vector<Step> steps;
    for (int i = 1; i < optionCount(); ++i)
        steps = steps + pressKeysAt(2 * i, {KEY_DOWN});
    std::vector<int> seen;
    const MenuCase& c = GetParam();
    tickByTick([&](int n) {
        // Update 2i + 1 reads the i-th press.
        if (n % 2 == 1) {
            const int selection = (n - 1) / 2;
            EXPECT_TRUE(canvasShows(makecol(0, 0, 0), menuPicture(c, selection)))
                << "selection " << selection;
            seen.push_back(selection);
            if (selection == optionCount() - 1)
                hold(KEY_ESC);
        }
        // The steps run after the picture is checked, so a press made now shows only in a later
        // update.
        for (const Step& step : steps)
            if (step.afterUpdate == n)
                step.act();
    });
    shownMenuScreen();
    EXPECT_EQ(static_cast<int>(seen.size()), optionCount());
}

TEST_P(MenuScreen, UpFromTheFirstOptionWrapsToTheLast) {
    run(pressKeysAt(1, {KEY_UP}) + std::vector<Step>{escapeAt(3)});
    EXPECT_EQ(menuState.selection, optionCount() - 1);
}

// With four options, Down is pressed after updates 1, 3, 5 and 7. Three presses have been read by
// update 7, where the selection must be 3; the fourth is read in update 8 and wraps it to 0.
TEST_P(MenuScreen, DownFromTheLastOptionWrapsToTheFirst) {
    std::vector<Step> steps;
    for (int i = 0; i < optionCount(); ++i)
        steps = steps + pressKeysAt(1 + 2 * i, {KEY_DOWN});
    steps.push_back(
        {2 * optionCount() - 1, [this] { EXPECT_EQ(menuState.selection, optionCount() - 1); }});
    steps.push_back(escapeAt(2 * optionCount() + 1));
    run(steps);
    EXPECT_EQ(menuState.selection, 0);
}

TEST_P(MenuScreen, SpaceOrEnterConfirmsTenUpdatesLater) {
    for (int key : {KEY_SPACE, KEY_ENTER}) {
        // The second key needs a fresh start, as the keys of the first run would otherwise still
        // count.
        resetWorld();
        shownMenu = GetParam().menu;
        run(pressKeysAt(1, {KEY_DOWN}) + pressKeysAt(3, {key}));
        EXPECT_EQ(updates, 14) << "confirmed in update 4, closed in update 14";
        EXPECT_EQ(next, kNoState);
        EXPECT_EQ(menuState.selection, 1);
    }
}

TEST_P(MenuScreen, TheConfirmedOptionStaysHighlightedWhileCountingDown) {
    const MenuCase& c = GetParam();
    int checked = 0;
    // Neither key is released: Down is read in update 2 and Space in update 3, so updates 3 to 13
    // must all show the second option, and the held Down must not move it again.
    tickByTick([&](int n) {
        if (n == 1)
            hold(KEY_DOWN);
        if (n == 2)
            hold(KEY_SPACE);
        if (n >= 3) {
            EXPECT_TRUE(canvasShows(makecol(0, 0, 0), menuPicture(c, 1))) << "update " << n;
            ++checked;
        }
    });
    shownMenuScreen();
    EXPECT_EQ(checked, 11); // the confirming update and the ten after it
}

TEST_P(MenuScreen, MoveAndConfirmInOneTickConfirmTheMovedSelection) {
    // Both keys go down after update 1 and are read in update 2. Up comes before Enter in the key
    // reader's order, so the move is made first, and the menu closes ten updates later, in update
    // 12.
    run({{1, [] {
              hold(KEY_UP);
              hold(KEY_ENTER);
          }}});
    EXPECT_EQ(updates, 12);
    EXPECT_EQ(menuState.selection, optionCount() - 1);
}

TEST_P(MenuScreen, KeysAreIgnoredWhileCountingDown) {
    // Space is read in update 2, so the countdown ends in update 12 and the other three presses
    // fall inside it. If the late Enter, read in update 10, restarted the countdown, the menu
    // would close in update 20.
    run(pressKeysAt(1, {KEY_SPACE}) + pressKeysAt(4, {KEY_DOWN}) + pressKeysAt(7, {KEY_UP}) +
        pressKeysAt(9, {KEY_ENTER}));
    EXPECT_EQ(updates, 12);
    EXPECT_EQ(menuState.selection, 0);
    EXPECT_EQ(next, kNoState);
}

TEST_P(MenuScreen, ASpaceOrEnterHeldOnEntryChoosesNothing) {
    hold(KEY_SPACE);
    hold(KEY_ENTER);
    // Forty updates with both keys down must choose nothing. They come up after update 40, so
    // update 41 sees them released; the new Enter is read in update 42 and closes the menu in
    // update 52.
    run({{40,
          [] {
              release(KEY_SPACE);
              release(KEY_ENTER);
          }},
         {41, [] { hold(KEY_ENTER); }}});
    EXPECT_EQ(updates, 52) << "the first press is the one after update 41";
    EXPECT_EQ(next, kNoState);
}

TEST_P(MenuScreen, OtherKeysDoNothing) {
    std::vector<Step> steps;
    int update = 1;
    // The list mixes keys that the key reader reports, such as A and J, with keys it leaves out,
    // such as B and Tab. Nine presses leave the counter at 10, so the check and Escape come after
    // update 20.
    for (int key : {KEY_LEFT, KEY_RIGHT, KEY_A, KEY_Z, KEY_J, KEY_M, KEY_B, KEY_0, KEY_TAB})
        steps = steps + pressKeysAt(update++ * 2, {key});
    steps.push_back({update * 2, [] {
                         EXPECT_FALSE(screenDone);
                         EXPECT_EQ(menuState.selection, 0);
                         hold(KEY_ESC);
                     }});
    run(steps);
    EXPECT_EQ(updates, update * 2);
}

TEST_P(MenuScreen, TenSecondsAfterEntryTheGameReturnsToTheTitle) {
    // At exactly ten seconds the menu must still be open after update 6; only at eleven does it
    // close, in update 7.
    run({clockAt(5, 10), {6, [this] {
                              EXPECT_FALSE(screenDone);
                              fake.now = start + 11;
                          }}});
    EXPECT_EQ(updates, 7);
    EXPECT_EQ(next, GS_INTRO_GAMENAME);
}

TEST_P(MenuScreen, TheTimeLimitWinsOverAPendingConfirmation) {
    // Space is read in update 2 and would close the menu in update 12, but the time runs out first
    // and leads to the title.
    run(pressKeysAt(1, {KEY_SPACE}) + std::vector<Step>{clockAt(5, 11)});
    EXPECT_EQ(updates, 6);
    EXPECT_EQ(next, GS_INTRO_GAMENAME);
}

TEST_P(MenuScreen, MovingDoesNotExtendTheTimeLimit) {
    std::vector<Step> steps;
    // Down and Up alternate with one second between moves, so a limit that restarted on each move
    // would not run out. The clock reaches eleven seconds after update 22, and update 23 closes
    // the menu.
    for (int i = 0; i < 11; ++i)
        steps = steps + pressKeysAt(1 + 2 * i, {i % 2 ? KEY_UP : KEY_DOWN}) +
                std::vector<Step>{clockAt(2 + 2 * i, i + 1)};
    run(steps);
    EXPECT_EQ(next, GS_INTRO_GAMENAME);
    EXPECT_EQ(updates, 23);
}

TEST_P(MenuScreen, EveryVisitStartsAfreshOnTheFirstOption) {
    run(pressKeysAt(1, {KEY_DOWN}) + pressKeysAt(3, {KEY_SPACE}) + std::vector<Step>{escapeAt(8)});
    ASSERT_EQ(menuState.selection, 1);
    ASSERT_GT(menuState.confirmCountdown, 0);
    // Escape would otherwise still be down and end the second visit at once.
    release(KEY_ESC);
    // The first visit was left with its countdown running; twenty updates are enough for any
    // remainder of ten or less to run out and close this visit early.
    run({{1, [] { EXPECT_EQ(menuState.selection, 0); }}, escapeAt(20)});
    EXPECT_EQ(updates, 20) << "a countdown left from the last visit must not close this one";
}

INSTANTIATE_TEST_SUITE_P(Menus, MenuScreen, testing::ValuesIn(kMenus),
                         [](const auto& info) { return std::string(info.param.name); });

// What the main loop records after a menu closed with an option chosen.
struct Choice {
    const char* name;
    GameState state;
    int option;
    // Set in some rows and clear in others, to tell a choice that clears the flag from one that
    // leaves it alone.
    bool flagBefore;
    GameState next;
    int32_t relationshipChoice; // after; 3 stands for "left as it was"
    bool flagAfter;
};

const Choice kChoices[] = {
    {"NewGame", GS_TITLE_NEWGAMEMENU, 0, false, GS_TITLE_PLAYERNUMSELECT, 3, false},
    {"Continue", GS_TITLE_NEWGAMEMENU, 1, false, GS_CONTINUE_ENTERTEAMNAME, 3, false},
    {"NewGameKeepsTheFlag", GS_TITLE_NEWGAMEMENU, 0, true, GS_TITLE_PLAYERNUMSELECT, 3, true},
    {"OnePlayer", GS_TITLE_PLAYERNUMSELECT, 0, false, GS_TITLE_WELCOME, 0, false},
    {"OnePlayerClearsTheFlag", GS_TITLE_PLAYERNUMSELECT, 0, true, GS_TITLE_WELCOME, 0, false},
    {"TwoPlayers", GS_TITLE_PLAYERNUMSELECT, 1, false, GS_TITLE_RELATIONSHIPSELECT, 3, false},
    {"TwoPlayersClearTheFlag", GS_TITLE_PLAYERNUMSELECT, 1, true, GS_TITLE_RELATIONSHIPSELECT, 3,
     false},
    {"Family", GS_TITLE_RELATIONSHIPSELECT, 0, false, GS_TITLE_WELCOME, 1, false},
    {"Friends", GS_TITLE_RELATIONSHIPSELECT, 1, false, GS_TITLE_WELCOME, 2, false},
    {"Lovers", GS_TITLE_RELATIONSHIPSELECT, 2, false, GS_TITLE_WELCOME, 3, false},
    {"Strangers", GS_TITLE_RELATIONSHIPSELECT, 3, false, GS_TITLE_WELCOME, 4, false},
};

void PrintTo(const Choice& c, std::ostream* out) {
    *out << c.name;
}

class MenuChoice : public ScreenTest, public testing::WithParamInterface<Choice> {};

TEST_P(MenuChoice, MainLoopRecordsIt) {
    const Choice& c = GetParam();
    // An older team takes position 0, so the test can see that its task is left alone and that a
    // new team gets key 1.
    addTeam(4, 0, 13);
    visit.relationshipChoice = 3;
    visit.findPartnerFlag = c.flagBefore;
    currentState = c.state;
    playSteps(chooseMenuOption(c.option));
    testing::internal::CaptureStdout();
    mainLoopPass();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(currentState, c.next);
    EXPECT_EQ(visit.relationshipChoice, c.relationshipChoice);
    EXPECT_EQ(visit.findPartnerFlag, c.flagAfter);
    EXPECT_EQ(allTeams[0].taskIndex, 13);
    if (c.next != GS_TITLE_WELCOME) {
        EXPECT_EQ(allTeams.size(), 1u) << "a team is made only for a welcome";
        return;
    }
    // The choice that sends the players to the welcome makes their team.
    ASSERT_EQ(allTeams.size(), 2u);
    // The first task follows from the recorded relationship: 0 for a lone player, otherwise the
    // option number plus one.
    EXPECT_EQ(allTeams[1].taskIndex, firstTaskFor(c.relationshipChoice));
    EXPECT_EQ(visit.team.storeKey, 1);
}

INSTANTIATE_TEST_SUITE_P(Options, MenuChoice, testing::ValuesIn(kChoices),
                         [](const auto& info) { return std::string(info.param.name); });

// A lone player's team came back with a partner: the relationship moves
// that same team onto the start of the chosen chain.
struct PartnerChoice {
    int option;
    int32_t firstTask;
};

class PartnerFound : public ScreenTest, public testing::WithParamInterface<PartnerChoice> {};

// The flag set beforehand makes the same menu move an existing team instead of adding one: there
// are still two teams, the counter goes from 1 to 2, and the new task is in the save file. Option
// 0 gives the second line as "0,1,0,17,".
TEST_P(PartnerFound, TheTeamStartsTheChosenChain) {
    addTeam(0, 0, 9);
    addTeam(1, 0, 0);
    visit.findPartnerFlag = true;
    currentState = GS_TITLE_RELATIONSHIPSELECT;
    playSteps(chooseMenuOption(GetParam().option));
    testing::internal::CaptureStdout();
    mainLoopPass();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "GS_TITLE_RELATIONSHIPSELECT,1\n");
    EXPECT_EQ(currentState, GS_GAME_LEVELX);
    EXPECT_EQ(visit.relationshipChoice, GetParam().option + 1);
    EXPECT_FALSE(visit.findPartnerFlag);
    ASSERT_EQ(allTeams.size(), 2u);
    EXPECT_EQ(visit.team.storeKey, 1);
    EXPECT_EQ(allTeams[1].taskIndex, GetParam().firstTask);
    EXPECT_EQ(allTeams[1].taskCounter, 2);
    EXPECT_EQ(readSaveFile(), "0,0,0,9,\n0,1,0," + std::to_string(GetParam().firstTask) + ",\n");
}

INSTANTIATE_TEST_SUITE_P(Relationships, PartnerFound,
                         testing::Values(PartnerChoice{0, 17}, PartnerChoice{1, 9},
                                         PartnerChoice{2, 1}, PartnerChoice{3, 23}),
                         [](const auto& info) { return std::to_string(info.param.option); });

using RelationshipMenuLeftAlone = ScreenTest;

TEST_F(RelationshipMenuLeftAlone, KeepsTheLonePlayerOnTaskZeroAndTheFlagSet) {
    addTeam(1, 0, 0);
    visit.findPartnerFlag = true;
    currentState = GS_TITLE_RELATIONSHIPSELECT;
    // No key is pressed and each update takes a second, so the menu can end only by its time
    // limit.
    tickByTick([](int) { fake.now += 1; });
    testing::internal::CaptureStdout();
    mainLoopPass();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(currentState, GS_INTRO_GAMENAME);
    EXPECT_TRUE(visit.findPartnerFlag);
    EXPECT_EQ(allTeams[0].taskIndex, 0);
    EXPECT_EQ(allTeams[0].taskCounter, 1);
}

} // namespace
