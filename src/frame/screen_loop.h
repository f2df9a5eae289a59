// The frame loop every screen runs in: save, enter, then one update and one
// draw per timer tick until the screen is done, then save again. Escape held
// at any tick abandons the screen for the title.
#pragma once

struct ScreenHooks {
    void (*enter)();  // at least clears the done flag
    void (*update)(); // once per consumed tick
    void (*draw)();   // right after each update
};

// Called on the main thread after every frame is presented, when set: the
// service watchdog's sign that the loop still runs. Set by start-up.
extern void (*frameHeartbeat)();

void runScreen(const ScreenHooks& hooks);
