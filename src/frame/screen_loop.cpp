#include "frame/screen_loop.h"

#include "app/session.h"
#include "app/stop_signals.h"
#include "frame/canvas.h"
#include "frame/platform.h"
#include "teams/team_store.h"

#include <allegro.h>

void (*frameHeartbeat)() = nullptr;

void runScreen(const ScreenHooks& hooks) {
    teamStore->savePoint();
    platformClearKeys();
    hooks.enter();
    while (!game.done) {
        stopIfRequested();
        while (game.pendingTicks.load() > 0) {
            platformPollMouse();
            if (platformKeyHeld(KEY_ESC)) {
                // No closing save and no done flag: the main loop sees the
                // changed state and skips the follow-up.
                game.currentState = GS_INTRO_GAMENAME;
                return;
            }
            hooks.update();
            game.pendingTicks.fetch_sub(1);
            hooks.draw();
        }
        platformRest(2);
        if (!platformKeyHeld(KEY_ESC))
            sprinkle();
        platformPresent(Canvas);
        if (frameHeartbeat)
            frameHeartbeat();
    }
    teamStore->savePoint();
}
