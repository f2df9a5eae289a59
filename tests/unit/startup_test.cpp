// Opening the display: full screen first, a 640x480 window when that is
// refused; the other way round when a window is asked for.
#include "app/startup.h"

#include <allegro.h>
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <vector>

namespace {

// Runs openDisplay with a fake mode setter and checks both what it returns and the exact sequence
// of modes it asked for. The fake records a request before it decides to refuse it, so refused
// attempts belong in the expected sequence too. The call list and the two refusal flags are
// globals that outlive a test, which is why the test body sets them anew from its case before
// calling openDisplay.
struct ModeCall {
    int card, w, h, vw, vh;
    bool operator==(const ModeCall& o) const {
        return card == o.card && w == o.w && h == o.h && vw == o.vw && vh == o.vh;
    }
};

void PrintTo(const ModeCall& c, std::ostream* out) {
    *out << (c.card == GFX_AUTODETECT_FULLSCREEN ? "full screen "
             : c.card == GFX_AUTODETECT_WINDOWED ? "windowed "
                                                 : "other card ")
         << c.w << "x" << c.h << " virtual " << c.vw << "x" << c.vh;
}

std::vector<ModeCall> calls;
bool refuseFullScreen = false;
bool refuseWindowed = false;

int fakeSetMode(int card, int w, int h, int vw, int vh) {
    calls.push_back({card, w, h, vw, vh});
    // A nonzero result is how Allegro's set_gfx_mode reports failure, so -1 has to send
    // openDisplay on to its other mode, or make it give up after both.
    if (card == GFX_AUTODETECT_FULLSCREEN && refuseFullScreen)
        return -1;
    if (card == GFX_AUTODETECT_WINDOWED && refuseWindowed)
        return -1;
    return 0;
}

struct DisplayCase {
    const char* name;
    bool preferWindow;
    bool refuseFullScreen, refuseWindowed;
    bool opened;
    std::vector<ModeCall> calls;
};

void PrintTo(const DisplayCase& c, std::ostream* out) {
    *out << c.name;
}

// The expected requests include the virtual size: 0, 0 asks Allegro for no particular virtual
// screen, and any other value here would fail the comparison.
const ModeCall kFullScreen{GFX_AUTODETECT_FULLSCREEN, 640, 480, 0, 0};
const ModeCall kWindowed{GFX_AUTODETECT_WINDOWED, 640, 480, 0, 0};

class OpenDisplay : public testing::TestWithParam<DisplayCase> {};

TEST_P(OpenDisplay, FallsBackToAWindow) {
    const DisplayCase& c = GetParam();
    calls.clear();
    refuseFullScreen = c.refuseFullScreen;
    refuseWindowed = c.refuseWindowed;
    EXPECT_EQ(openDisplay(fakeSetMode, c.preferWindow), c.opened);
    EXPECT_EQ(calls, c.calls);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, OpenDisplay,
    testing::Values(
        DisplayCase{"FullScreenAccepted", false, false, false, true, {kFullScreen}},
        DisplayCase{
            "WindowWhenFullScreenIsRefused", false, true, false, true, {kFullScreen, kWindowed}},
        DisplayCase{"BothRefused", false, true, true, false, {kFullScreen, kWindowed}},
        DisplayCase{"WindowAskedFor", true, false, false, true, {kWindowed}},
        DisplayCase{
            "FullScreenWhenTheWindowIsRefused", true, false, true, true, {kWindowed, kFullScreen}}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
