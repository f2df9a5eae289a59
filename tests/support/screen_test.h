// Shared ground for tests that run screens: a fresh world in a fresh working
// directory (every screen saves savedat.bin there), a tick-by-tick driver, a
// quick way to put a team in the list, and runs of one screen or of one
// main-loop pass.
#pragma once

#include "app/main_loop.h"
#include "fake_platform.h"
#include "frame/screen_loop.h"
#include "screens/message_screen.h"
#include "screens/visit.h"
#include "teams/team_list.h"
#include "temp_dir.h"

#include <ctime>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

// Moves into a new empty directory under /tmp and back out, removing it.
struct TempWorkDir {
    std::filesystem::path home = std::filesystem::current_path();
    TempDir temp;
    std::filesystem::path dir = temp.path;
    TempWorkDir() {
        if (!dir.empty())
            std::filesystem::current_path(dir);
    }
    ~TempWorkDir() { std::filesystem::current_path(home); }
    TempWorkDir(const TempWorkDir&) = delete;
    TempWorkDir& operator=(const TempWorkDir&) = delete;
};

struct ScreenTest : testing::Test {
    TempWorkDir workDir;
    void SetUp() override { resetWorld(); }
};

// Feeds one timer tick per frame. after(n) runs once update n has run and been
// drawn, before the loop sprinkles and presents, so canvasBitmap holds exactly
// the picture of update n; what it changes (held keys, the clock) is what
// update n + 1 sees. A screen still running after `cap` updates fails the test
// and is ended with Escape.
inline void tickByTick(const std::function<void(int)>& after, int cap = 20000) {
    int fed = 0;
    fake.onFrame = [after, cap, fed]() mutable {
        if (fed > 0)
            after(fed);
        if (fed == cap) {
            ADD_FAILURE() << "the screen did not end within " << cap << " updates";
            fake.held[KEY_ESC] = true;
        }
        ++fed;
        pendingTicks.fetch_add(1);
    };
}

// Appends a team to the save file's list and makes it the visit's team, as
// the file store would have answered it; returns the visit's copy.
inline Team& addTeam(int32_t wordIndex, int32_t suffix, int32_t taskIndex, int32_t counter = 1) {
    Team team;
    team.reserved = 0;
    team.codeName = {wordIndex, suffix};
    team.taskIndex = taskIndex;
    team.taskCounter = counter;
    allTeams.push_back(team);
    visit.team = team;
    visit.team.storeKey = static_cast<int64_t>(allTeams.size()) - 1;
    return visit.team;
}

inline void hold(int scancode) {
    fake.held[scancode] = true;
}
inline void release(int scancode) {
    fake.held[scancode] = false;
}

// Something the players do once update `afterUpdate` of the running screen
// has run: hold or release keys, type, let time pass.
struct Step {
    int afterUpdate;
    std::function<void()> act;
};

// Drives the next screen one tick per frame, acting out the steps; keeps the
// number of the latest update in `updates` when given.
inline void playSteps(const std::vector<Step>& steps, int* updates = nullptr) {
    tickByTick([steps, updates](int update) {
        if (updates)
            *updates = update;
        for (const Step& step : steps)
            if (step.afterUpdate == update)
                step.act();
    });
}

// Steps one after the other, for building a run from presses and clock moves.
inline std::vector<Step> operator+(std::vector<Step> a, const std::vector<Step>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Holds `keys` once update `update` has run and lets them go after the next.
inline std::vector<Step> pressKeysAt(int update, const std::vector<int>& keys) {
    return {{update,
             [keys] {
                 for (int key : keys)
                     hold(key);
             }},
            {update + 1, [keys] {
                 for (int key : keys)
                     release(key);
             }}};
}

// On a menu screen: let go of the confirming keys, move down to `option`
// one press at a time, then press SPACE (and keep it held).
inline std::vector<Step> chooseMenuOption(int option) {
    std::vector<Step> steps{{1, [] {
                                 release(KEY_SPACE);
                                 release(KEY_ENTER);
                             }}};
    for (int i = 0; i < option; ++i) {
        steps.push_back({2 + 2 * i, [] { hold(KEY_DOWN); }});
        steps.push_back({3 + 2 * i, [] { release(KEY_DOWN); }});
    }
    steps.push_back({2 + 2 * option, [] { hold(KEY_SPACE); }});
    return steps;
}

// The scancode a letter or digit key reports along with its character.
inline int scancodeOf(char c) {
    if (c >= 'a' && c <= 'z')
        return KEY_A + (c - 'a');
    if (c >= 'A' && c <= 'Z')
        return KEY_A + (c - 'A');
    if (c >= '0' && c <= '9')
        return KEY_0 + (c - '0');
    return 0;
}

// Queues text as typed keys, then Enter.
inline void typeLine(const std::string& text) {
    for (char c : text)
        typeKey(static_cast<unsigned char>(c), scancodeOf(c));
    typeKey('\r', KEY_ENTER);
}

// Sets the clock `seconds` after `start` once update `update` has run.
inline Step clockAfter(time_t start, int update, int seconds) {
    const time_t t = start + seconds;
    return {update, [t] { fake.now = t; }};
}

// A test of one screen run on its own: run(steps) plays it, keeping the number
// of its last update in `updates`; `start` is the clock it starts with.
template <GameState (*Screen)()> struct OneScreenTest : ScreenTest {
    int updates = 0;
    time_t start = 0;
    GameState next = kNoState; // where the last run sent the game
    // The state as the main loop finds it after the run: the one the screen
    // named, else the one it was dispatched for (currentState).
    GameState stateNow() const { return next == kNoState ? currentState : next; }
    void SetUp() override {
        ScreenTest::SetUp();
        start = fake.now;
    }
    void run(const std::vector<Step>& steps = {}) {
        playSteps(steps, &updates);
        next = Screen();
    }
    // Sets the clock `seconds` after the start once update `update` has run.
    Step clockAt(int update, int seconds) const { return clockAfter(start, update, seconds); }
};

// A test of message screens: run(screen, atUpdate) plays one, keeping the
// number of its last update in `updates`; `atUpdate(n)` runs after update n
// and before n + 1.
struct MessageScreenTest : ScreenTest {
    int updates = 0;
    GameState next = kNoState; // where the last run sent the game
    // The state as the main loop finds it after the run: the one the screen
    // named, else the one it was dispatched for (currentState).
    GameState stateNow() const { return next == kNoState ? currentState : next; }
    void run(
        const MessageScreen& screen, const std::function<void(int)>& atUpdate = [](int) {}) {
        tickByTick([this, atUpdate](int n) {
            updates = n;
            atUpdate(n);
        });
        next = runMessageScreen(screen);
    }
};

// One main-loop pass, that is one screen, played with the steps; the trace
// lines it prints go to the end of `trace`.
inline void tracedPass(const std::vector<Step>& steps, std::vector<std::string>& trace) {
    playSteps(steps);
    testing::internal::CaptureStdout();
    mainLoopPass();
    std::istringstream lines(testing::internal::GetCapturedStdout());
    for (std::string line; std::getline(lines, line);)
        trace.push_back(line);
}
