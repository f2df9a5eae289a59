// What the fuzz targets share: a check that stops the run (libFuzzer then
// keeps the input that broke it), team comparison, and the reference reader
// of the unit tests.
#pragma once

#include "reference_reader.h"
#include "teams/team_list.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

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
