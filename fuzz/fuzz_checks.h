// What the fuzz targets share: a check that stops the run (libFuzzer then
// keeps the input that broke it), team comparison, and a second reading of
// numbers through the C library, to hold lenientInt against.
#pragma once

#include "tasks/task_catalogue.h"
#include "teams/team_list.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <utility>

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

// The team a save-file line describes, read independently of the game's
// reader; `fresh` stands for the fields the line leaves out.
inline Team referenceTeam(const std::string& line, CodeName fresh) {
    int32_t values[4];
    int fields = 0;
    size_t start = 0;
    for (size_t i = 0; i < line.size() && fields < 4; ++i) {
        if (line[i] == ',') {
            values[fields++] = referenceInt(line.substr(start, i - start));
            start = i + 1;
        }
    }
    Team team;
    team.reserved = fields > 0 ? values[0] : -1;
    team.codeName.wordIndex = fields > 1 ? values[1] : fresh.wordIndex;
    team.codeName.suffix = fields > 2 ? values[2] : fresh.suffix;
    team.taskIndex = fields > 3 ? values[3] : -1;
    const bool wordOk = team.codeName.wordIndex >= 0 && team.codeName.wordIndex < kCodeWordCount;
    const bool taskOk = team.taskIndex >= -1 && team.taskIndex < kTaskCount;
    if (!wordOk || !taskOk) {
        team.damaged = true;
        team.rawLine = line;
        team.taskIndex = -1;
    }
    return team;
}

// Code names as (suffix, word), so that the set's order is the order in which
// free names are handed out.
using NameSet = std::set<std::pair<int32_t, int32_t>>;

// The first name not in `taken`: suffixes from 0 up, words in table order.
// Names are only ever added, so the search goes on from where the last one
// ended (`position`, suffix * 200 + word).
inline CodeName referenceFirstFree(const NameSet& taken, int64_t& position) {
    for (;; ++position) {
        const int32_t suffix = static_cast<int32_t>(position / kCodeWordCount);
        const int32_t word = static_cast<int32_t>(position % kCodeWordCount);
        if (taken.count({suffix, word}) == 0)
            return CodeName{word, suffix};
    }
}
