/*
 * Reports the game's start, its continued running and its stop to systemd through sd_notify.
 * startServiceNotify stores the team count, works out the ping gap and hooks serviceFrame into the
 * frame loop; from then on each frame passes the clock to serviceFrameAt, which decides whether a
 * message is due. The state between frames sits in plain variables without a lock, so these calls
 * belong on one thread.
 */
#include "app/service_notify.h"

#include "frame/screen_loop.h"

#include <cstdlib>
#include <ctime>
#include <systemd/sd-daemon.h>

namespace {

bool readySent = false;
size_t loadedTeams = 0;
uint64_t pingGap = 0;
uint64_t lastPing = 0;

bool notifying() {
    const char* socket = getenv("NOTIFY_SOCKET");
    return socket != nullptr && socket[0] != '\0';
}

uint64_t monotonicUsec() {
    timespec now = {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000u +
           static_cast<uint64_t>(now.tv_nsec) / 1000u;
}

void serviceFrame() {
    serviceFrameAt(monotonicUsec());
}

} // namespace

uint64_t pingGapUsec(uint64_t watchdogUsec) {
    // A watchdog interval of 20 s, 20000000 microseconds, gives a gap of 5000000, one ping every 5
    // s.
    return watchdogUsec > 0 ? watchdogUsec / 4 : 1000000;
}

std::string readyMessage(size_t teamCount) {
    return "READY=1\nSTATUS=" + std::to_string(teamCount) +
           (teamCount == 1 ? " team loaded" : " teams loaded");
}

void startServiceNotify(size_t teamCount) {
    if (!notifying())
        return; // not a service: the frame loop stays as it is
    loadedTeams = teamCount;
    readySent = false;
    uint64_t watchdogUsec = 0;
    // Zero means no watchdog and a negative result an error; both end as 0, which pingGapUsec
    // turns into one second.
    if (sd_watchdog_enabled(0, &watchdogUsec) <= 0)
        watchdogUsec = 0;
    pingGap = pingGapUsec(watchdogUsec);
    frameLoopHooks.afterFrame = serviceFrame;
}

void serviceFrameAt(uint64_t nowUsec) {
    if (!readySent) {
        // The first frame is on the screen: start-up is over and the loop runs.
        sd_notify(0, readyMessage(loadedTeams).c_str());
        readySent = true;
        lastPing = nowUsec;
        return;
    }
    // With a gap of 5000000 and the last ping at 1000000, a frame at 5999999 sends nothing and one
    // at 6000000 pings.
    if (nowUsec - lastPing < pingGap)
        return;
    sd_notify(0, "WATCHDOG=1");
    lastPing = nowUsec;
}

void serviceStopping() {
    if (notifying())
        sd_notify(0, "STOPPING=1");
}
