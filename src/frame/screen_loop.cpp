/*
 * Runs a screen from its enter hook to its end, with the timer thread adding ticks and this loop
 * taking them away one per update. Ticks that pile up are caught up with before the next picture
 * is shown. The enter hook must clear screenDone, or the loop is skipped.
 */
#include "frame/screen_loop.h"

#include "frame/canvas.h"
#include "frame/platform.h"

FrameLoopHooks frameLoopHooks;
std::atomic<int32_t> pendingTicks{0};
bool screenDone = false;

namespace {

void call(void (*hook)()) {
    if (hook)
        hook();
}

bool abandoning() {
    return frameLoopHooks.abandon && frameLoopHooks.abandon();
}

} // namespace

void timerTick() {
    pendingTicks.fetch_add(1);
}

ScreenEnd runScreen(const ScreenHooks& hooks) {
    call(frameLoopHooks.aroundScreen);
    // Drops keys typed during the previous screen, so that the new one does not read them.
    platformClearKeys();
    hooks.enter();
    while (!screenDone) {
        call(frameLoopHooks.betweenFrames);
        // Three waiting ticks give three updates and three draws but one presented frame. The loop
        // also finishes its ticks after an update has set screenDone.
        while (pendingTicks.load() > 0) {
            platformPollMouse();
            if (abandoning())
                return ScreenEnd::Abandoned;
            hooks.update();
            // Takes away one and does not store 0, so ticks the timer adds during an update are
            // kept.
            pendingTicks.fetch_sub(1);
            hooks.draw();
        }
        platformRest(2);
        // The scattered pixels stay away while the screen is being left.
        if (!abandoning())
            sprinkle();
        platformPresent(canvasBitmap);
        call(frameLoopHooks.afterFrame);
    }
    call(frameLoopHooks.aroundScreen);
    return ScreenEnd::Done;
}
