/*
 * Reads a number from a character range that needs no terminator, gathering the digits in 64 bits
 * and clamping to 32 bits at the end.
 */
#include "teams/lenient_int.h"

namespace {

// The C locale's isspace, without the locale look-up.
bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

} // namespace

int32_t lenientInt(const char* first, const char* last) {
    const char* p = first;
    while (p != last && isBlank(*p))
        ++p;
    bool negative = false;
    if (p != last && (*p == '+' || *p == '-')) {
        negative = *p == '-';
        ++p;
    }
    constexpr int64_t kBeyond = int64_t{1} << 32; // past either limit, so it clamps
    int64_t value = 0;
    for (; p != last && *p >= '0' && *p <= '9'; ++p) {
        // Growth stops at 2^32 or above, so the value stays under 2^36 however many digits follow;
        // the rest are stepped over.
        if (value < kBeyond)
            value = value * 10 + (*p - '0');
    }
    if (negative)
        value = -value;
    if (value > INT32_MAX)
        return INT32_MAX;
    if (value < INT32_MIN)
        return INT32_MIN;
    return static_cast<int32_t>(value);
}
