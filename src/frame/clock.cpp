/*
 * Measures a wait by comparing the clock with a stored start, so nothing has to count while the
 * time passes.
 */
#include "frame/clock.h"

#include "frame/platform.h"

#include <cmath>

int32_t secondsSince(time_t start) {
    return static_cast<int32_t>(std::floor(difftime(platformNow(), start)));
}

void restartWait(WaitClock& clock) {
    clock.since = platformNow();
}

bool waitedPast(WaitClock& clock, int32_t limit) {
    clock.seconds = secondsSince(clock.since);
    // Strictly more: with a limit of 30, 30 seconds give false and 31 give true.
    return clock.seconds > limit;
}
