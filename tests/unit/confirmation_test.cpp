// The two-player confirmation: answers, the pause after them, the time-out,
// the progression along the chains, and the picture.
#include "fake_platform.h"
#include "fake_store.h"
#include "files.h"
#include "frame/key_reader.h"
#include "picture.h"
#include "screen_test.h"
#include "screens/screens.h"
#include "screens/visit.h"

#include <allegro.h>
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <vector>

namespace {

// The tests start with two teams, angle at task 9 as a bystander and apple7 at task 13 with
// counter 3. apple7 is the one the screen asks about, so a change to angle's line in the save file
// means that the wrong team was moved.
class Confirmation : public OneScreenTest<confirmationScreen> {
  protected:
    void SetUp() override {
        OneScreenTest::SetUp();
        addTeam(0, 0, 9);
        addTeam(2, 7, 13, 3); // apple7, on "Drink each a glass of water."
        currentState = GS_GAME_CONFIRMATION;
    }
    Team& team() { return allTeams[1]; }
    // Puts apple7 at `task`, in the save file's list and as the visit's team.
    void at(int32_t task, int32_t counter = 3) {
        // addTeam appends a third entry, which then replaces apple7's old one so that the list
        // keeps two teams. The visit's key has to be set back to 1 afterwards, since that is the
        // place in the list where the team now stands.
        addTeam(2, 7, task, counter);
        allTeams[1] = allTeams.back();
        allTeams.pop_back();
        visit.team.storeKey = 1;
    }
};

// How the two players answer, and what comes of it.
struct AnswerCase {
    const char* name;
    std::vector<Step> steps;
    // Updates the screen runs until it ends. A key pressed after update n is read in update n + 1,
    // and the pause takes 30 more: a second answer after update 20 gives 21 + 30 = 51.
    int updates;
    int32_t player1, player2;
    bool advanced;
};

void PrintTo(const AnswerCase& c, std::ostream* out) {
    *out << c.name;
}

std::vector<AnswerCase> answerCases() {
    // The cases are built outside any test, with no fixture to ask for the time, so a fresh
    // FakePlatform supplies it. In the rows where silence ends the screen, 30 seconds are not yet
    // enough: the clock reaches 31 after update 6, and update 7 is the last.
    const time_t entry = FakePlatform{}.now; // the clock when the screen starts
    return {
        {"BothYesAtOnce", pressKeysAt(0, {KEY_A, KEY_J}), 31, 1, 1, true},
        {"BothYesApart", pressKeysAt(5, {KEY_J}) + pressKeysAt(20, {KEY_A}), 51, 1, 1, true},
        {"OneNoWaitsForTheOther", pressKeysAt(0, {KEY_Z}) + pressKeysAt(10, {KEY_J}), 41, -1, 1,
         false},
        {"BothNo", pressKeysAt(3, {KEY_Z, KEY_M}), 34, -1, -1, false},
        {"ZThenAStaysNo",
         pressKeysAt(1, {KEY_Z}) + pressKeysAt(4, {KEY_A}) + pressKeysAt(4, {KEY_J}), 35, -1, 1,
         false},
        {"MThenJStaysNo", pressKeysAt(1, {KEY_M, KEY_A}) + pressKeysAt(4, {KEY_J}), 32, 1, -1,
         false},
        {"AAndZTogetherIsYes", pressKeysAt(1, {KEY_A, KEY_Z, KEY_J, KEY_M}), 32, 1, 1, true},
        {"OtherKeysAreNoAnswer",
         pressKeysAt(1, {KEY_UP, KEY_SPACE, KEY_ENTER, KEY_B, KEY_N}) +
             std::vector<Step>{clockAfter(entry, 5, 30), clockAfter(entry, 6, 31)},
         7, 0, 0, false},
        {"YesAndSilenceTimesOut",
         pressKeysAt(1, {KEY_A}) +
             std::vector<Step>{clockAfter(entry, 5, 30), clockAfter(entry, 6, 31)},
         7, 1, 0, false},
        {"NoAndSilenceTimesOut",
         pressKeysAt(1, {KEY_M}) +
             std::vector<Step>{clockAfter(entry, 5, 30), clockAfter(entry, 6, 31)},
         7, 0, -1, false},
        {"AnswersInTheTimeOutUpdateAreNotRead",
         std::vector<Step>{clockAfter(entry, 5, 31)} + pressKeysAt(5, {KEY_A, KEY_J}), 6, 0, 0,
         false},
        {"ThePauseRunsOnPastThirtySeconds",
         pressKeysAt(25, {KEY_A, KEY_J}) +
             std::vector<Step>{clockAfter(entry, 30, 30), clockAfter(entry, 40, 45)},
         56, 1, 1, true},
    };
}

class ConfirmationAnswers : public Confirmation, public testing::WithParamInterface<AnswerCase> {};

TEST_P(ConfirmationAnswers, DecideTheOutcome) {
    const AnswerCase& c = GetParam();
    std::vector<Step> steps = c.steps;
    for (Step& s : steps)
        if (s.afterUpdate == 0) {
            // These keys are already down when update 1 reads them, so the pause ends in update
            // 31. The step then gets -1, a number no update has, to keep it from being carried out
            // again.
            s.act(); // held before the screen starts
            s.afterUpdate = -1;
        }
    run(steps);
    EXPECT_EQ(updates, c.updates);
    EXPECT_EQ(confirmation.player1Answer, c.player1);
    EXPECT_EQ(confirmation.player2Answer, c.player2);
    if (c.advanced) {
        EXPECT_EQ(next, GS_GAME_SUCCESS);
        EXPECT_EQ(team().taskIndex, 14);
        EXPECT_EQ(team().taskCounter, 4);
    } else {
        EXPECT_EQ(next, kNoState);
        EXPECT_EQ(team().taskIndex, 13);
        EXPECT_EQ(team().taskCounter, 3);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ConfirmationAnswers, testing::ValuesIn(answerCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Confirmation, SilenceEndsTheScreenOnceMoreThanThirtySecondsHavePassed) {
    run({clockAt(10, 30), clockAt(20, 30), clockAt(30, 31)});
    EXPECT_EQ(updates, 31);
    EXPECT_EQ(next, kNoState);
}

TEST_F(Confirmation, AKeyLatchedBeforeTheScreenIsNoAnswer) {
    hold(KEY_A);
    // A stays down while its press is used up, so the screen finds a held key but no new press. J,
    // pressed later, still counts.
    nextKeyPress(); // an earlier screen's read took the press
    run(pressKeysAt(2, {KEY_J}) + std::vector<Step>{clockAt(10, 31)});
    EXPECT_EQ(confirmation.player1Answer, 0);
    EXPECT_EQ(confirmation.player2Answer, 1);
}

TEST_F(Confirmation, ExtraTicksAfterTheEndChangeNothing) {
    // The answers are read in update 2 and the pause ends in update 32. Five spare ticks are
    // queued just before that; if they were worked off after the end, the count would pass 32 and
    // the team could be advanced again.
    run(pressKeysAt(1, {KEY_A, KEY_J}) +
        std::vector<Step>{{31, [] { pendingTicks += 5; }}}); // with the 32nd, which ends it
    EXPECT_EQ(updates, 32);
    EXPECT_EQ(team().taskIndex, 14);
    EXPECT_EQ(team().taskCounter, 4);
    EXPECT_EQ(next, GS_GAME_SUCCESS);
}

TEST_F(Confirmation, TheAdvancedTeamIsSavedInTheUpdateThatConfirms) {
    std::string savedBeforeTheScreenEnded;
    // Update 32 is the last one, and its step reads the file while run() is still going. The saved
    // line holds word 2, suffix 7 and task 14; the counter is not written.
    run(pressKeysAt(1, {KEY_A, KEY_J}) +
        std::vector<Step>{{32, [&] { savedBeforeTheScreenEnded = readSaveFile(); }}});
    EXPECT_EQ(savedBeforeTheScreenEnded, "0,0,0,9,\n0,2,7,14,\n");
}

// A flush may outlast a frame: the answered screen stays, the frames go on,
// and the success follows in the update after the move is kept.
TEST_F(Confirmation, TheSuccessWaitsForTheMoveToBeOnTheDisk) {
    FakeStore store;
    store.diskBehind = true;
    TeamStore* const fileStore = teamStore;
    teamStore = &store;
    // The pause ends in update 32 and the move is requested, but the disk lags until the step
    // after update 45. The dark blue screen with both answers in green has to stay up to that
    // point, and update 46 moves on.
    run(pressKeysAt(1, {KEY_A, KEY_J}) +
        std::vector<Step>{{45, [&] {
                               const int green = makecol(100, 255, 100);
                               EXPECT_EQ(getpixel(canvasBitmap, 80, 70), makecol(0, 0, 100));
                               EXPECT_TRUE(glyphsShown(
                                   {{"A - YES", 5, 96, green},
                                    {"YES - J", rightAlignedLeft("YES - J", 155), 96, green}}));
                               store.diskBehind = false;
                           }}});
    // teamStore points at a local object, so the file store goes back before that object is
    // destroyed.
    teamStore = fileStore;
    EXPECT_EQ(updates, 46);
    EXPECT_EQ(next, GS_GAME_SUCCESS);
    // The numbers are the team's key and the tasks it leaves and enters. A single entry means that
    // the updates spent waiting did not repeat the request.
    EXPECT_EQ(store.calls, std::vector<std::string>{"advance 1 13 14"}) << "advanced once";
}

// A move the disk refused is withdrawn: the players hear it was not
// confirmed, after the answered screen, as when they said no.
TEST_F(Confirmation, AMoveTheDiskRefusedIsNotConfirmed) {
    FakeStore store;
    store.diskRefuses = true;
    TeamStore* const fileStore = teamStore;
    teamStore = &store;
    run(pressKeysAt(1, {KEY_A, KEY_J}));
    teamStore = fileStore;
    EXPECT_EQ(next, kNoState);
    EXPECT_EQ(store.calls, std::vector<std::string>{"advance 1 13 14"});
}

// Where two YES answers lead from each task.
struct Progression {
    int32_t from;
    // -1 marks the end of a chain: the team is finished.
    int32_t to;
};

class ConfirmationProgression : public Confirmation,
                                public testing::WithParamInterface<Progression> {};

// Each case puts the team at one task and lets both players agree. Task 7 leads to 8 and 8 to -1,
// and only the step to -1 chooses the game-over screen; the stale flag has to be cleared either
// way.
TEST_P(ConfirmationProgression, MovesAlongTheChain) {
    const Progression& p = GetParam();
    at(p.from);
    visit.findPartnerFlag = true; // left by an earlier team
    run(pressKeysAt(1, {KEY_A, KEY_J}));
    EXPECT_EQ(team().taskIndex, p.to);
    EXPECT_EQ(team().taskCounter, 4);
    EXPECT_FALSE(visit.findPartnerFlag);
    EXPECT_EQ(next, p.to == -1 ? GS_GAME_GAMEOVER_SUCCESS : GS_GAME_SUCCESS);
    EXPECT_EQ(readSaveFile(), "0,0,0,9,\n0,2,7," + std::to_string(p.to) + ",\n");
}

INSTANTIATE_TEST_SUITE_P(Tasks, ConfirmationProgression,
                         testing::Values(Progression{1, 2}, Progression{7, 8}, Progression{8, -1},
                                         Progression{12, 13}, Progression{15, 16},
                                         Progression{16, -1}, Progression{21, 22},
                                         Progression{22, -1}, Progression{25, 26},
                                         Progression{27, 28}, Progression{28, -1}),
                         [](const auto& info) {
                             // gtest accepts only letters, digits and underscores in these names,
                             // so -1 becomes End, as in 8_To_End.
                             return std::to_string(info.param.from) + "_To_" +
                                    (info.param.to == -1 ? "End" : std::to_string(info.param.to));
                         });

TEST_F(Confirmation, TaskZeroSetsTheFlagAndLeavesTheTeamAsItWas) {
    at(0, 1);
    run(pressKeysAt(1, {KEY_A, KEY_J}));
    EXPECT_TRUE(visit.findPartnerFlag);
    EXPECT_EQ(team().taskIndex, 0);
    EXPECT_EQ(team().taskCounter, 1);
    EXPECT_EQ(next, GS_GAME_SUCCESS);
}

TEST_F(Confirmation, AFailureLeavesTheFlagAlone) {
    visit.findPartnerFlag = true;
    run(pressKeysAt(1, {KEY_A, KEY_M}));
    EXPECT_TRUE(visit.findPartnerFlag);
}

// The picture: the team's code name and question, the two answer columns and
// the countdown.
int grey() {
    // A function and not a constant, because makecol depends on the colour depth that is set while
    // the program runs.
    return makecol(100, 100, 100);
}

std::vector<ExpectedText> confirmationTexts(int32_t p1, int32_t p2, const std::string& countdown,
                                            int countdownColour, bool showTask) {
    const int green = makecol(100, 255, 100);
    const int red = makecol(255, 100, 100);
    const int black = makecol(0, 0, 0);
    std::vector<ExpectedText> texts;
    if (showTask) {
        texts.push_back({"apple7", 10, 10, makecol(255, 255, 100)});
        // "Can you confirm that you both drank a glass of water?"
        texts.push_back({"Can you confirm", 10, 25, grey(), black});
        texts.push_back({"that you both", 10, 35, grey(), black});
        texts.push_back({"drank a glass of", 10, 45, grey(), black});
        texts.push_back({"water? ", 10, 55, grey(), black});
    }
    texts.push_back({"PLAYER 1", 5, 78, grey()});
    texts.push_back({"A - YES", 5, 96, p1 == 1 ? green : grey()});
    texts.push_back({"Z - NO", 5, 106, p1 == -1 ? red : grey()});
    texts.push_back({"PLAYER 2", rightAlignedLeft("PLAYER 2", 155), 78, grey()});
    texts.push_back({"YES - J", rightAlignedLeft("YES - J", 155), 96, p2 == 1 ? green : grey()});
    texts.push_back({"NO - M", rightAlignedLeft("NO - M", 155), 106, p2 == -1 ? red : grey()});
    texts.push_back({countdown, rightAlignedLeft(countdown, 155), 10, countdownColour});
    return texts;
}

TEST_F(Confirmation, ShowsTheQuestionAndTheAnswersAsTheyCome) {
    const int black = makecol(0, 0, 0);
    const int darkBlue = makecol(0, 0, 100);
    const int red = makecol(255, 100, 100);
    const time_t t = start;
    // Each step checks the picture of the update just done and then sets up the next one. The
    // countdown is 30 less the seconds passed: 20 seconds show 10 in grey, 21 show 9 in red.
    run({{1,
          [=] {
              EXPECT_TRUE(canvasShows(black, confirmationTexts(0, 0, "30", grey(), true)));
              fake.now = t + 20;
          }},
         {2,
          [=] {
              EXPECT_TRUE(canvasShows(black, confirmationTexts(0, 0, "10", grey(), true)));
              fake.now = t + 21;
          }},
         {3,
          [=] {
              EXPECT_TRUE(canvasShows(black, confirmationTexts(0, 0, "9", red, true)));
              hold(KEY_Z);
          }},
         {4,
          [=] {
              EXPECT_TRUE(canvasShows(black, confirmationTexts(-1, 0, "9", red, true)));
              hold(KEY_J);
          }},
         {5,
          [=] {
              // The background turns dark blue only when both have answered, whether yes or no.
              EXPECT_TRUE(canvasShows(darkBlue, confirmationTexts(-1, 1, "9", red, true)));
              fake.now = t + 35;
          }},
         {6, [=] {
              // The time-out no longer applies once both have answered, so 35 seconds show 30 - 35
              // = -5 and the screen goes on.
              EXPECT_TRUE(canvasShows(darkBlue, confirmationTexts(-1, 1, "-5", red, true)));
              hold(KEY_ESC);
          }}});
    // Escape ends the run after update 6, long before the pause would finish in update 35.
    EXPECT_EQ(updates, 6);
}

TEST_F(Confirmation, AfterTheLastTaskOnlyTheColumnsAndTheCountdownRemain) {
    // Two yes answers at task 28 move the team to -1 in update 32, and the picture of that same
    // update already lacks the name and the question.
    at(28);
    run(pressKeysAt(1, {KEY_A, KEY_J}) +
        std::vector<Step>{{32, [] {
                               EXPECT_TRUE(
                                   canvasShows(makecol(0, 0, 100),
                                               confirmationTexts(1, 1, "30", grey(), false)));
                           }}});
    EXPECT_EQ(next, GS_GAME_GAMEOVER_SUCCESS);
}
} // namespace
