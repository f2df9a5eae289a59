// The message screens of a team's progress: limits, exits, and pictures.
#include "fake_platform.h"
#include "picture.h"
#include "screen_test.h"
#include "screens/message_screen.h"
#include "screens/screens.h"
#include "screens/visit.h"
#include "tasks/task_catalogue.h"

#include <allegro.h>
#include <functional>
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <vector>

namespace {

// makecol packs a colour for the colour depth in force when it is called, so the colours are
// functions: a constant initialised at program start would be computed before a test has set
// anything up.
int grey() {
    return makecol(100, 100, 100);
}
int paleYellow() {
    return makecol(255, 255, 100);
}
int white() {
    return makecol(255, 255, 255);
}

// The current team of every case: "apple7", on task 13, shown as task 3.
const char* const kCode = "apple7";

// One row per screen. In each row `next` equals `dispatched`: these screens end by their update
// limit alone and leave the state as they found it.
struct TeamScreenCase {
    const char* name;
    const ::MessageScreen* screen;
    GameState dispatched;
    int updates;    // until the screen ends by itself
    GameState next; // the state when it has ended; `dispatched` leaves it to the main loop
    // A function, not a ready list, so that the colours inside are worked out while the test runs
    // and not when the table is built.
    std::function<std::vector<ExpectedText>()> texts; // the picture of every update
};

const TeamScreenCase kScreens[] = {
    {"NameNotFound", &kNameNotFound, GS_CONTINUE_NAMENOTFOUND, 121, GS_CONTINUE_NAMENOTFOUND,
     [] {
         return std::vector<ExpectedText>{centred("TEAM", 40, grey()), centred("NOT", 55, grey()),
                                          centred("FOUND", 70, grey())};
     }},
    {"WelcomeBack", &kWelcomeBack, GS_CONTINUE_WELCOMEBACK, 121, GS_CONTINUE_WELCOMEBACK,
     [] {
         return std::vector<ExpectedText>{
             centred("Welcome back", 30, grey()), centred(kCode, 50, paleYellow()),
             centred("to", 70, grey()), centred("Tovaquill Game", 90, grey())};
     }},
    {"Level", &kLevel, GS_GAME_LEVELX, 121, GS_GAME_LEVELX,
     [] {
         // The number comes from the team's task counter, 3, not from its task index, 13. The code
         // name sits in the corner at 10, 10 here instead of being centred.
         return std::vector<ExpectedText>{{kCode, 10, 10, paleYellow()},
                                          centred("GET READY FOR", 40, grey()),
                                          centred("TASK 3", 60, grey())};
     }},
    {"LogBackIn", &kLogBackIn, GS_GAME_LOGBACKIN, 121, GS_GAME_LOGBACKIN,
     [] {
         return std::vector<ExpectedText>{
             centred("Log in again as", 20, grey()), centred(kCode, 40, paleYellow()),
             centred("when the task", 60, grey()), centred("is completed.", 80, grey())};
     }},
    {"GameOver", &kNotConfirmed, GS_GAME_GAMEOVER, 121, GS_GAME_GAMEOVER,
     [] {
         return std::vector<ExpectedText>{{kCode, 10, 10, paleYellow()},
                                          centred("confirmation failed", 55, grey())};
     }},
    {"Success", &kSuccess, GS_GAME_SUCCESS, 121, GS_GAME_SUCCESS,
     [] {
         // One less than the counter: the team already stands at task 3 when this is shown, so the
         // task just confirmed is 2. A counter of 1 therefore gives "TASK 0".
         return std::vector<ExpectedText>{
             centred("CONGRATULATIONS", 20, grey()), centred("Success for", 40, grey()),
             centred("TASK 2", 60, grey()), centred("confirmed.", 80, grey())};
     }},
    {"GoodLuck", &kGoodLuck, GS_GAME_GOODLUCK, 121, GS_GAME_GOODLUCK,
     [] { return std::vector<ExpectedText>{centred("Good Luck!", 40, grey())}; }},
    {"TeamsUnreachable", &kTeamsUnreachable, GS_CONTINUE_TEAMSUNREACHABLE, 301,
     GS_CONTINUE_TEAMSUNREACHABLE,
     [] {
         return std::vector<ExpectedText>{
             centred("THE TEAMS", 20, grey()), centred("CANNOT BE REACHED", 35, grey()),
             centred("RIGHT NOW.", 50, grey()), centred("TRY AGAIN", 75, grey()),
             centred("IN A MINUTE.", 90, grey())};
     }},
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name for a parameter;
// without it, a failure would show the raw bytes of the struct.
void PrintTo(const TeamScreenCase& c, std::ostream* out) {
    *out << c.name;
}

class TeamScreen : public MessageScreenTest {
  protected:
    void SetUp() override {
        MessageScreenTest::SetUp();
        // Word 0 with number 0 is "angle", on task 9. It takes the first name and index 0 in
        // allTeams, so "apple7" (word 2, number 7, task 13, counter 3) is allTeams[1]; tests below
        // rely on both positions.
        addTeam(0, 0, 9);
        addTeam(2, 7, 13, 3);
    }
};

class TeamMessage : public TeamScreen, public testing::WithParamInterface<TeamScreenCase> {};

TEST_P(TeamMessage, EndsByItsLimitIgnoringEveryKeyButEscape) {
    const TeamScreenCase& c = GetParam();
    currentState = c.dispatched;
    pendingTicks = 30; // piled up before the screen: dropped
    // The keys are down before the first update and are not let go here, so a screen that reacted
    // to one of them would end before its limit and fail the count.
    for (int key : {KEY_SPACE, KEY_ENTER, KEY_A, KEY_J, KEY_UP})
        hold(key);
    run(*c.screen);
    EXPECT_EQ(updates, c.updates);
    EXPECT_EQ(stateNow(), c.next);
}

TEST_P(TeamMessage, DrawsItsTextsOnACleanCanvas) {
    const TeamScreenCase& c = GetParam();
    currentState = c.dispatched;
    sprinkle();
    int checked = 0;
    run(*c.screen, [&](int n) {
        // The first update shows that the screen clears what was there before; the last shows that
        // nothing has piled up or changed by then.
        if (n == 1 || n == c.updates) {
            EXPECT_TRUE(canvasShows(makecol(0, 0, 0), c.texts())) << "update " << n;
            ++checked;
        }
    });
    // Guards the checks in the callback: if the screen ended early, the update numbered c.updates
    // would not come, its check would be skipped, and only this count would notice.
    EXPECT_EQ(checked, 2);
}

// The generator turns each row's name into the end of the test's name, as in
// Screens/TeamMessage.DrawsItsTextsOnACleanCanvas/Level. GoogleTest wants these names unique and
// made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Screens, TeamMessage, testing::ValuesIn(kScreens),
                         [](const auto& info) { return std::string(info.param.name); });

using Welcome = TeamScreen;

// The team is made by the step that chose the relationship; the welcome
// shows it.
TEST_F(Welcome, ShowsTheCodeNameOfTheTeamMadeForIt) {
    // askForTeam returns the state to go to and also makes the new team the visit's current one,
    // which is where the welcome gets the name and the checks below get the store key.
    currentState = askForTeam(teamStore->askCreate(firstTaskFor(4)));
    ASSERT_EQ(currentState, GS_TITLE_WELCOME);
    run(kWelcome, [](int n) {
        if (n == 1) {
            // The first free name: word 1 with no number ("angle" and
            // "apple7" are taken by the two teams already there).
            EXPECT_TRUE(
                canvasShows(makecol(0, 0, 0),
                            {centred("Welcome", 30, grey()), centred("ant", 50, paleYellow()),
                             centred("to", 70, grey()), centred("Tovaquill Game", 90, grey())}));
        }
    });
    EXPECT_EQ(updates, 121);
    EXPECT_EQ(stateNow(), GS_TITLE_WELCOME);
    ASSERT_EQ(allTeams.size(), 3u);
    // The key is the team's place in allTeams: two teams were there, so the third has key 2.
    EXPECT_EQ(visit.team.storeKey, 2);
    // Written as a number instead of firstTaskFor(4), so a change in what that returns fails here.
    EXPECT_EQ(allTeams[2].taskIndex, 23);
    EXPECT_EQ(allTeams[2].taskCounter, 1);
}

TEST_F(Welcome, ParksTheMousePointerInItsLastUpdate) {
    currentState = GS_TITLE_WELCOME;
    run(kWelcome, [](int n) {
        // Update 120 is the last but one of 121. The pointer still being at -1 here, and at 400,
        // 200 after the run, pins the move to the very end.
        if (n == 120) {
            EXPECT_EQ(fake.mouseX, -1) << "parked too early";
        }
    });
    EXPECT_EQ(fake.mouseX, 400);
    EXPECT_EQ(fake.mouseY, 200);
}

using Description = TeamScreen;

TEST_F(Description, RevealsTheLabelAndThenTheInstruction) {
    currentState = GS_GAME_DESCRIPTION;
    const int black = makecol(0, 0, 0);
    const ExpectedText code{kCode, 10, 10, paleYellow()};
    const ExpectedText label = centred("TASK 3:", 25, grey());
    // Task 13: "Drink each a glass of water.", 18 characters to a line.
    const ExpectedText line1{"Drink each a glass", 10, 50, grey(), black};
    const ExpectedText line2{"of water. ", 10, 60, grey(), black};
    int checked = 0;
    run(kDescription, [&](int n) {
        // Rebuilt from the update number each time: the code name alone up to update 10, with the
        // label from 11, with both instruction lines from 41.
        std::vector<ExpectedText> shown{code};
        if (n > 10)
            shown.push_back(label);
        if (n > 40) {
            shown.push_back(line1);
            shown.push_back(line2);
        }
        // Both sides of each change are looked at, 10 and 11, then 40 and 41, so a reveal that
        // came one update early or late would fail.
        if (n == 1 || n == 10 || n == 11 || n == 40 || n == 41 || n == 301) {
            EXPECT_TRUE(canvasShows(black, shown)) << "update " << n;
            ++checked;
        }
    });
    EXPECT_EQ(checked, 6);
    EXPECT_EQ(updates, 301);
    EXPECT_EQ(stateNow(), GS_GAME_DESCRIPTION);
}

TEST_F(TeamScreen, SuccessOfTheLonePlayersTaskNamesTaskZero) {
    allTeams[1].taskIndex = 0;
    allTeams[1].taskCounter = 1;
    // The visit holds its own copy of the team, so changing allTeams alone would not reach the
    // screen. The assignment replaces the whole copy, which is why the key is set after it.
    visit.team = allTeams[1];
    visit.team.storeKey = 1;
    currentState = GS_GAME_SUCCESS;
    run(kSuccess, [](int n) {
        if (n == 1) {
            // Only one of the screen's four texts is listed, so this uses glyphsShown;
            // canvasShows, which compares the whole picture, would fail on the others.
            EXPECT_TRUE(glyphsShown({centred("TASK 0", 60, grey())}));
        }
    });
}

TEST_F(TeamScreen, ANewTeamsFirstTaskIsAnnouncedAsTaskOne) {
    askForTeam(teamStore->askCreate(firstTaskFor(2)));
    run(kWelcome);
    // The welcome leaves the state alone, so the next screen's state is set by hand. A new team's
    // counter is 1, and this screen shows it as it is, without the subtraction of the success
    // screen.
    currentState = GS_GAME_LEVELX;
    run(kLevel, [](int n) {
        if (n == 1) {
            EXPECT_TRUE(glyphsShown({centred("TASK 1", 60, grey())}));
        }
    });
}

// The end-of-game screen: never clears, and SPACE or ENTER lead to the first
// menu once 50 updates have passed.
class Finished : public TeamScreen {
  protected:
    void SetUp() override {
        TeamScreen::SetUp();
        // A task index of -1 marks a team that has finished. The stored team and the visit's copy
        // are both changed so that they agree, and only after the base SetUp, which creates them.
        allTeams[1].taskIndex = -1;
        visit.team.taskIndex = -1;
        currentState = GS_GAME_GAMEOVER_SUCCESS;
    }
};

std::vector<ExpectedText> finishedTexts() {
    return {centred("CONGRATULATIONS", 20, white()), centred("TO TEAM", 35, white()),
            centred(kCode, 50, white()), centred("YOU HAVE FINISHED", 65, white()),
            centred("THE GAME", 80, white())};
}

// Where it goes then is the main loop's choice.
TEST_F(Finished, LeftAloneEndsAfter301Updates) {
    run(kFinished);
    EXPECT_EQ(updates, 301);
    EXPECT_EQ(stateNow(), GS_GAME_GAMEOVER_SUCCESS);
}

TEST_F(Finished, WritesItsTextsOverThePictureItFound) {
    const int darkBlue = makecol(0, 0, 100);
    // Any colour but black would do: a screen that cleared to black would then leave no dark blue
    // below the texts.
    clearCanvas(darkBlue); // the confirmation's last picture
    int kept = 0;
    int scattered = 0;
    run(kFinished, [&](int n) {
        if (n == 1) {
            EXPECT_TRUE(glyphsShown(finishedTexts()));
            for (int y = 95; y < kCanvasH; ++y) // below the texts
                for (int x = 0; x < kCanvasW; ++x)
                    kept += getpixel(canvasBitmap, x, y) == darkBlue;
        }
        if (n == 301) {
            EXPECT_TRUE(glyphsShown(finishedTexts()));
            scattered = pixelsNot(darkBlue);
        }
    });
    // 25 is the number of rows from 95 down. In an untouched picture each of their pixels counts;
    // the 200 allow for those the screen has already scattered in its first update.
    EXPECT_GT(kept, 25 * kCanvasW - 200) << "the old picture was wiped";
    EXPECT_GT(scattered, 5000) << "the scattered pixels should pile up";
}

struct KeyRuleCase {
    const char* name;
    int key;
    // Updates are numbered from 1, so 0 can't match in the callback; the test holds the key before
    // the run instead.
    int heldAfter; // held from after this update (0: from the start)
    int updates;
};

void PrintTo(const KeyRuleCase& c, std::ostream* out) {
    *out << c.name;
}

class FinishedKeyRule : public Finished, public testing::WithParamInterface<KeyRuleCase> {};

TEST_P(FinishedKeyRule, LeadsToTheFirstMenu) {
    const KeyRuleCase& c = GetParam();
    if (c.heldAfter == 0)
        hold(c.key);
    // A key held after update n is first seen in update n + 1: held after 79, it ends the screen
    // at 80. Held from the start, it is ignored for 50 updates and ends the screen at 51.
    run(kFinished, [&c](int n) {
        if (n == c.heldAfter)
            hold(c.key);
    });
    EXPECT_EQ(updates, c.updates);
    // The state is what tells the last row apart from a screen left alone: both end after 301
    // updates, but only the key leads to the menu.
    EXPECT_EQ(stateNow(), GS_TITLE_NEWGAMEMENU);
}

INSTANTIATE_TEST_SUITE_P(Keys, FinishedKeyRule,
                         testing::Values(KeyRuleCase{"SpaceFromTheStart", KEY_SPACE, 0, 51},
                                         KeyRuleCase{"EnterFromTheStart", KEY_ENTER, 0, 51},
                                         KeyRuleCase{"SpaceLater", KEY_SPACE, 79, 80},
                                         KeyRuleCase{"EnterInTheLastUpdate", KEY_ENTER, 300, 301}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Finished, OtherKeysDoNothing) {
    for (int key : {KEY_A, KEY_Z, KEY_J, KEY_M, KEY_UP, KEY_DOWN, KEY_B})
        hold(key);
    run(kFinished);
    EXPECT_EQ(updates, 301);
    EXPECT_EQ(stateNow(), GS_GAME_GAMEOVER_SUCCESS);
}

} // namespace
