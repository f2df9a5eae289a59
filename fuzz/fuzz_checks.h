// What the fuzz targets share: a check that stops the run (libFuzzer then
// keeps the input that broke it), team comparison, and a second reading of
// numbers through the C library, to hold lenientInt against.
#pragma once

#include "teams/team_list.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

inline void require(bool holds, const char* promise) {
    if (holds)
        return;
    fprintf(stderr, "broken: %s\n", promise);
    abort();
}

// Every member the save file keeps, and what the loader sets.
inline bool sameTeam(const Team& a, const Team& b) {
    return a.reserved == b.reserved && a.codeName == b.codeName && a.taskIndex == b.taskIndex &&
           a.taskCounter == b.taskCounter && a.damaged == b.damaged && a.rawLine == b.rawLine;
}

inline bool sameTeams(const std::vector<Team>& a, const std::vector<Team>& b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (!sameTeam(a[i], b[i]))
            return false;
    }
    return true;
}

// atoi's reading through strtoll, clamped to 32 bits. strtoll stops at a NUL
// byte where lenientInt sees a non-digit: the same result either way.
inline int32_t referenceInt(const std::string& text) {
    const long long value = std::strtoll(text.c_str(), nullptr, 10);
    if (value > INT32_MAX)
        return INT32_MAX;
    if (value < INT32_MIN)
        return INT32_MIN;
    return static_cast<int32_t>(value);
}
