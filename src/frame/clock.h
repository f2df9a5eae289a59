// Time limits that wait for people count whole seconds of calendar time.
#pragma once

#include <cstdint>
#include <ctime>

// Whole seconds from `start` to now, rounded down.
int32_t secondsSince(time_t start);

// A screen's wait for people: from its start, or from the last key that
// counts as somebody being there.
struct WaitClock {
    time_t since = 0;
    int32_t seconds = 0; // whole seconds waited, as of the last waitedPast
};

void restartWait(WaitClock& clock);

// Brings `seconds` up to date; true once more than `limit` have passed. The
// rule every screen that waits for people leaves by.
bool waitedPast(WaitClock& clock, int32_t limit);
