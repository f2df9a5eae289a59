// Numbers read from text (save-file fields, the number typed after a code
// word) are taken the way atoi takes them: leading blanks, an optional sign,
// the digits that follow, 0 when there are none. Unlike atoi, a value beyond
// the 32-bit range saturates to the nearest limit instead of being undefined.
#pragma once

#include <cstdint>

int32_t lenientInt(const char* first, const char* last);
