#include "frame/clock.h"

#include "frame/platform.h"

#include <cmath>

int32_t secondsSince(time_t start) {
    return static_cast<int32_t>(std::floor(difftime(platformNow(), start)));
}
