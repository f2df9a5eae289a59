// The game as a systemd service: it tells the service manager when it is
// ready, proves from the frame loop that the main thread still runs, and says
// when a stop signal has been taken. A hung store call or a deadlock stops
// the watchdog pings, and the manager restarts the game. Without
// NOTIFY_SOCKET in the environment none of this does anything.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Called at the end of start-up, with the teams loaded and the display set:
// hooks the frame loop, whose first frame sends READY=1 with the team count
// as STATUS=, and whose later frames ping the watchdog.
void startServiceNotify(size_t teamCount);

// One frame at `nowUsec` on a monotonic clock: READY=1 at the first, then
// WATCHDOG=1 whenever the last ping is pingGapUsec old.
void serviceFrameAt(uint64_t nowUsec);

// STOPPING=1; called on the main thread once a stop signal is taken.
void serviceStopping();

// How often the frame loop pings a watchdog of `watchdogUsec` (0: none
// configured): four times per interval, so one late frame never misses it;
// once a second when no interval is known.
uint64_t pingGapUsec(uint64_t watchdogUsec);

// "READY=1\nSTATUS=<n> teams loaded".
std::string readyMessage(size_t teamCount);
