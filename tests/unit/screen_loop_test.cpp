// The frame loop every screen runs in, driven through the fake platform with
// hooks that only log what the loop asks of them.
#include "app/main_loop.h"
#include "fake_platform.h"
#include "files.h"
#include "frame/canvas.h"
#include "frame/screen_loop.h"
#include "picture.h"
#include "screen_test.h"
#include "screens/visit.h"

#include <algorithm>
#include <allegro.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// The hooks are plain functions without arguments, so they share their log and switches with the
// tests through these variables.
std::vector<std::string> events;
std::string savedAtEnter;
bool doneAtUpdate = false; // the first update sets the done flag

// The save file, told apart from no save file at all.
std::string saveFile() {
    // An empty list saves as an empty file, which must not be confused with no save having
    // happened.
    return std::filesystem::exists("savedat.bin") ? readSaveFile() : "<missing>";
}

// Anything out of order at entry is logged as an extra event, so a test comparing the exact
// sequence fails on it. The done flag is cleared here because it is global and may still be set
// from an earlier screen.
void logEnter() {
    events.push_back("enter");
    savedAtEnter = saveFile();
    if (fake.clears != 1)
        events.push_back("key buffer not cleared before enter");
    if (!fake.typed.empty())
        events.push_back("typed keys reached the screen");
    screenDone = false;
}
void logUpdate() {
    events.push_back("update");
    if (doneAtUpdate)
        screenDone = true;
}
void logDraw() {
    events.push_back("draw");
}

const ScreenHooks kLogging{logEnter, logUpdate, logDraw};

class ScreenLoop : public ScreenTest {
  protected:
    void SetUp() override {
        // The base set-up runs first. The variables below outlive a single test, so they have to
        // be emptied each time.
        ScreenTest::SetUp();
        events.clear();
        savedAtEnter.clear();
        doneAtUpdate = false;
    }
};

TEST_F(ScreenLoop, SavesAndEmptiesTheKeyBufferBeforeTheEnterHook) {
    addTeam(2, 0, 17);
    typeKey('a', KEY_A);
    // Ending the screen in the first frame leaves no tick to run, so "enter" is the whole log.
    fake.onFrame = [] { screenDone = true; };
    runScreen(kLogging);
    EXPECT_EQ(savedAtEnter, "0,2,0,17,\n");
    EXPECT_EQ(events, std::vector<std::string>{"enter"});
}

TEST_F(ScreenLoop, SavesAgainWhenTheScreenEnds) {
    fake.onFrame = [] {
        // The team is added after the save at entry has been made, so only the closing save can
        // put it in the file.
        addTeam(5, 12, -1);
        screenDone = true;
    };
    runScreen(kLogging);
    EXPECT_EQ(saveFile(), "0,5,12,-1,\n");
}

TEST_F(ScreenLoop, PendingTicksRunAsUpdateDrawPairsBeforeTheFrameRests) {
    // Three ticks are caught up within one frame: three update and draw pairs, but a single
    // present.
    pendingTicks = 3;
    fake.onFrame = [] {
        events.push_back("rest");
        screenDone = true;
    };
    runScreen(kLogging);
    EXPECT_EQ(events, (std::vector<std::string>{"enter", "update", "draw", "update", "draw",
                                                "update", "draw", "rest"}));
    EXPECT_EQ(pendingTicks.load(), 0);
    EXPECT_EQ(fake.presents, 1);
}

TEST_F(ScreenLoop, TicksAfterTheDoneFlagStillRunInTheSameFrame) {
    // The first update sets the done flag with one tick still pending. The flag is looked at
    // between frames, so the second pair runs and the frame is finished.
    pendingTicks = 2;
    doneAtUpdate = true;
    fake.onFrame = [] { events.push_back("rest"); };
    runScreen(kLogging);
    EXPECT_EQ(events,
              (std::vector<std::string>{"enter", "update", "draw", "update", "draw", "rest"}));
    EXPECT_EQ(fake.rests, 1);
}

TEST_F(ScreenLoop, AFrameWithoutATickDrawsNothing) {
    int frame = 0;
    fake.onFrame = [&frame] {
        events.push_back("rest");
        // The tick is added while frame 2 rests, so it is handled in frame 3. Frames 1 and 2 are
        // presented without an update or a draw.
        if (++frame == 2)
            pendingTicks = 1;
        if (frame == 3)
            screenDone = true;
    };
    runScreen(kLogging);
    EXPECT_EQ(events,
              (std::vector<std::string>{"enter", "rest", "rest", "update", "draw", "rest"}));
    EXPECT_EQ(fake.presents, 3);
}

void logHeartbeat() {
    events.push_back("heartbeat");
}

TEST_F(ScreenLoop, TheHeartbeatFollowsEveryPresentedFrame) {
    frameLoopHooks.afterFrame = logHeartbeat;
    int frame = 0;
    fake.onFrame = [&frame] {
        events.push_back("rest");
        // The tick added here runs in the next frame, which puts each update and draw after the
        // heartbeat of the frame before.
        pendingTicks = 1;
        if (++frame == 3)
            screenDone = true;
    };
    runScreen(kLogging);
    // The hook is global and would go on logging in later tests.
    frameLoopHooks.afterFrame = nullptr;
    EXPECT_EQ(events,
              (std::vector<std::string>{"enter", "rest", "heartbeat", "update", "draw", "rest",
                                        "heartbeat", "update", "draw", "rest", "heartbeat"}));
    EXPECT_EQ(std::count(events.begin(), events.end(), "heartbeat"), fake.presents);
}

TEST_F(ScreenLoop, EscapeAtATickEndsTheScreenAtOnce) {
    pendingTicks = 3;
    hold(KEY_ESC);
    fake.onFrame = [] { ADD_FAILURE() << "a frame ran after Escape"; };
    const ScreenEnd end = runScreen(kLogging);
    EXPECT_EQ(events, std::vector<std::string>{"enter"});
    EXPECT_EQ(end, ScreenEnd::Abandoned);
    // The done flag stays clear, so the return value is what tells the caller that the screen was
    // abandoned. The ticks keep their count of 3 because Escape is seen before one is taken off.
    EXPECT_FALSE(screenDone);
    EXPECT_EQ(pendingTicks.load(), 3);
}

TEST_F(ScreenLoop, EscapeLaterStopsBeforeTheNextUpdateWithoutTheClosingSave) {
    fake.onFrame = [] {
        // The first frame finds one event and adds a tick. The second has run update and draw,
        // making three, so Escape and two more ticks are set there. The loop then stops with both
        // ticks unused.
        if (events.size() == 3) { // enter, update, draw
            addTeam(7, 0, 3);     // would reach the file with a closing save
            hold(KEY_ESC);
            pendingTicks += 2;
        } else {
            pendingTicks += 1;
        }
    };
    const ScreenEnd end = runScreen(kLogging);
    EXPECT_EQ(events, (std::vector<std::string>{"enter", "update", "draw"}));
    EXPECT_EQ(end, ScreenEnd::Abandoned);
    EXPECT_EQ(pendingTicks.load(), 2);
    // The empty file comes from the save at entry, when the list had no teams. A closing save
    // would have written the added one.
    EXPECT_EQ(saveFile(), "");
}

TEST_F(ScreenLoop, NoPixelsAreScatteredWhileEscapeIsHeld) {
    int frame = 0;
    int scatteredWhileHeld = -1;
    fake.onFrame = [&] {
        ++frame;
        if (frame == 1) {
            hold(KEY_ESC); // no tick pending, so the screen goes on
        } else {
            // Pixels are scattered after the rest, so this counts what frame 1 left with Escape
            // down. Releasing the key here lets frame 2 scatter before the screen ends.
            scatteredWhileHeld = pixelsNot(makecol(0, 0, 0));
            release(KEY_ESC);
            screenDone = true;
        }
    };
    runScreen(kLogging);
    EXPECT_EQ(scatteredWhileHeld, 0);
    const int scattered = pixelsNot(makecol(0, 0, 0));
    EXPECT_GT(scattered, 150); // 200 pixels, a few landing twice or black
    EXPECT_LE(scattered, 200);
}

TEST_F(ScreenLoop, ScatteredColoursStayBelowFullBrightness) {
    // The colours vary, so twenty rounds are laid down to give a bright one plenty of chances to
    // show up.
    for (int frame = 0; frame < 20; ++frame)
        sprinkle();
    for (int y = 0; y < kCanvasH; ++y)
        for (int x = 0; x < kCanvasW; ++x) {
            const int c = getpixel(canvasBitmap, x, y);
            ASSERT_LT(getr(c), 255);
            ASSERT_LT(getg(c), 255);
            ASSERT_LT(getb(c), 255);
        }
}

TEST_F(ScreenLoop, EscapeHeldOnTheTitleEndsItOnEveryPass) {
    addTeam(0, 0, 9);
    hold(KEY_ESC);
    std::vector<GameState> states;
    std::vector<std::string> saves;
    testing::internal::CaptureStdout();
    for (int pass = 0; pass < 3; ++pass) {
        // A different task for each pass shows which save wrote the file. Escape abandons the
        // screen without a closing save, so the text seen afterwards comes from the save at entry:
        // 9, then 10, then 11.
        allTeams.back().taskIndex = 9 + pass; // each entry saves the list as it stands
        mainLoopPass();
        states.push_back(currentState);
        saves.push_back(saveFile());
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "GS_INTRO_GAMENAME,0\nGS_INTRO_GAMENAME,0\nGS_INTRO_GAMENAME,0\n");
    // Abandoning the title leads back to the title, so the state is the same after each pass.
    EXPECT_EQ(states, std::vector<GameState>(3, GS_INTRO_GAMENAME));
    EXPECT_EQ(saves, (std::vector<std::string>{"0,0,0,9,\n", "0,0,0,10,\n", "0,0,0,11,\n"}));
}

} // namespace
