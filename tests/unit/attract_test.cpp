// The two attract screens that alternate while nobody plays.
#include "fake_platform.h"
#include "picture.h"
#include "screen_test.h"
#include "screens/message_screen.h"
#include "screens/screens.h"
#include "screens/visit.h"

#include <allegro.h>
#include <gtest/gtest.h>
#include <ostream>
#include <string>

namespace {

// One row per attract screen. `own` is put in currentState before the run and `other` is the state
// expected in `next` when no key ends the screen.
struct AttractCase {
    const char* name;
    const MessageScreen* screen;
    GameState own;
    GameState other;
};

// The rows mirror each other, each one's `own` being the other's `other`, so the time-out test
// checks the alternation in both directions.
const AttractCase kScreens[] = {
    {"Title", &kTitle, GS_INTRO_GAMENAME, GS_INTRO_SCORES},
    {"Scores", &kSecondAttract, GS_INTRO_SCORES, GS_INTRO_GAMENAME},
};

// gtest finds this by argument-dependent lookup and prints the row's name in failures instead of
// its raw bytes.
void PrintTo(const AttractCase& c, std::ostream* out) {
    *out << c.name;
}

// The base is already a testing::Test, so the parameter comes in through WithParamInterface;
// TestWithParam would bring in a second Test base.
class Attract : public MessageScreenTest, public testing::WithParamInterface<AttractCase> {
  protected:
    // Runs the case's screen from its own state.
    void run(const std::function<void(int)>& atUpdate = [](int) {}) {
        currentState = GetParam().own;
        MessageScreenTest::run(*GetParam().screen, atUpdate);
    }
};

TEST_P(Attract, LeftAloneGivesWayToTheOtherAfter121Updates) {
    pendingTicks = 40; // piled up before the screen: dropped
    // Both stay held for the whole run, which shows that a key other than Space or Enter neither
    // shortens the 121 updates nor changes where they lead.
    hold(KEY_A);
    hold(KEY_DOWN);
    run();
    EXPECT_EQ(updates, 121);
    EXPECT_EQ(next, GetParam().other);
}

TEST_P(Attract, SpaceOrEnterHeldFromTheStartEndsTheFirstUpdate) {
    for (int key : {KEY_SPACE, KEY_ENTER}) {
        // Both keys share one test body, so the world starts over for each and Enter is not tried
        // with Space still held.
        resetWorld();
        hold(key);
        run();
        EXPECT_EQ(updates, 1);
        EXPECT_EQ(next, GS_TITLE_NEWGAMEMENU);
    }
}

// Held after update 120, a key still wins over the limit in the 121st.
TEST_P(Attract, KeyPressedLaterEndsTheNextUpdate) {
    // A key held after update n is seen in update n + 1: 30 gives 31 updates. 120 gives 121, the
    // same count as a time-out, so there `next` alone tells which of the two won.
    const struct {
        int heldAfter;
        int key;
    } presses[] = {{30, KEY_ENTER}, {120, KEY_SPACE}};
    for (const auto& press : presses) {
        resetWorld();
        updates = 0;
        run([press](int n) {
            if (n == press.heldAfter)
                hold(press.key);
        });
        EXPECT_EQ(updates, press.heldAfter + 1) << "held after update " << press.heldAfter;
        EXPECT_EQ(next, GS_TITLE_NEWGAMEMENU);
    }
}

INSTANTIATE_TEST_SUITE_P(Screens, Attract, testing::ValuesIn(kScreens),
                         [](const auto& info) { return std::string(info.param.name); });

class AttractPicture : public ScreenTest {};

TEST_F(AttractPicture, TitleShowsTheGameNameAndTheInvitation) {
    const int grey = makecol(100, 100, 100);
    // Counts the pictures compared, since a callback that never reached its update would otherwise
    // let the test pass without checking anything.
    int checked = 0;
    tickByTick([&](int n) {
        // The first update and the last one before the time-out, so the picture has to hold for
        // the screen's whole life.
        if (n == 1 || n == 121) {
            EXPECT_TRUE(canvasShows(makecol(0, 0, 0),
                                    {centred("TOVAQUILL", 40, grey), centred("GAME", 60, grey),
                                     centred("press space to play", 95, grey)}))
                << "update " << n;
            ++checked;
        }
    });
    runMessageScreen(kTitle);
    EXPECT_EQ(checked, 2);
}

TEST_F(AttractPicture, ScoresShowsOnlyTheInvitationOnACleanCanvas) {
    sprinkle(); // leftovers of an earlier screen are wiped
    int checked = 0;
    tickByTick([&](int n) {
        if (n == 1) {
            EXPECT_TRUE(canvasShows(makecol(0, 0, 0),
                                    {centred("press space to play", 95, makecol(100, 100, 100))}));
            ++checked;
        }
    });
    runMessageScreen(kSecondAttract);
    EXPECT_EQ(checked, 1);
}

} // namespace
