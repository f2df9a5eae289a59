/*
 * Implements the platform functions over one global fake, so code under test reads its clock and
 * keys from fields a test sets. Presenting a frame only bumps a counter. Each platformRest runs
 * onFrame or, without a hook, adds one pending tick, so a loop waiting for ticks still moves on.
 */
#include "fake_platform.h"

#include "app/main_loop.h"
#include "frame/canvas.h"
#include "frame/key_reader.h"
#include "frame/platform.h"
#include "frame/screen_loop.h"
#include "teams/team_list.h"
#include "teams/team_store.h"

#include <memory>

FakePlatform fake;

namespace {

const std::unique_ptr<TeamStore> fileStore = makeFileStore();

} // namespace

time_t platformNow() {
    return fake.now;
}
bool platformKeyHeld(int scancode) {
    return fake.held[scancode];
}
bool platformKeyWaiting() {
    return !fake.typed.empty();
}

int platformReadKey() {
    // Needs a key in the queue, as platformKeyWaiting reports: front() on an empty deque is
    // undefined.
    const int k = fake.typed.front();
    fake.typed.pop_front();
    return k;
}

void platformClearKeys() {
    fake.typed.clear();
    ++fake.clears;
}

void platformRest(unsigned) {
    ++fake.rests;
    if (fake.onFrame)
        fake.onFrame();
    else
        pendingTicks.fetch_add(1);
}

void platformPollMouse() {}

void platformPositionMouse(int x, int y) {
    fake.mouseX = x;
    fake.mouseY = y;
}

void platformPresent(BITMAP*) {
    ++fake.presents;
}

void resetWorld() {
    // Also drops the previous test's onFrame, and must precede nextKeyPress, which reads held.
    fake = FakePlatform{};
    resetGame();
    installFrameLoopHooks();
    allTeams.clear();
    teamStore = fileStore.get();
    nextKeyPress(); // nothing held: every latch drops
    clearCanvas(makecol(0, 0, 0));
}

void typeKey(int character, int scancode) {
    fake.typed.push_back((scancode << 8) | character);
}
