// The frame loop every screen runs in: enter, then one update and one draw per
// timer tick until the screen is done. What the game does around it (save
// points, stop requests, leaving a screen on a key, the watchdog) comes in as
// hooks, so that the loop itself knows no game.
#pragma once

#include <atomic>
#include <cstdint>

struct ScreenHooks {
    void (*enter)();  // at least clears the done flag
    void (*update)(); // once per consumed tick
    void (*draw)();   // right after each update
};

// Set once by the program around every screen; any may be left empty.
struct FrameLoopHooks {
    void (*aroundScreen)() = nullptr;  // before the enter hook and after a screen that ends
    void (*betweenFrames)() = nullptr; // before each frame's ticks are consumed
    bool (*abandon)() = nullptr;       // asked at each tick: true ends the screen there
    void (*afterFrame)() = nullptr;    // after every presented frame
};
extern FrameLoopHooks frameLoopHooks;

// Added to by the timer thread, and only that; the frame loop takes one per update.
extern std::atomic<int32_t> pendingTicks;

// Set by the running screen once it is done; its hooks read it too.
extern bool screenDone;

// The 45 Hz timer callback: the only code that runs on the timer thread.
void timerTick();

enum class ScreenEnd { Done, Abandoned };

// An abandoned screen stops before its next update, with no closing
// aroundScreen call.
ScreenEnd runScreen(const ScreenHooks& hooks);
