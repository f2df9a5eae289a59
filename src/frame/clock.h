// Time limits that wait for people count whole seconds of calendar time.
#pragma once

#include <cstdint>
#include <ctime>

// Whole seconds from `start` to now, rounded down.
int32_t secondsSince(time_t start);
