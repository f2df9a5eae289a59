// The save-file reader's rules written out a second time, plainly and apart
// from the game's reader, for the tests and the fuzz targets to hold the
// loader against: numbers through the C library, the damaged-line rules, and
// the first free code name by a scan.
#pragma once

#include "tasks/task_catalogue.h"
#include "teams/code_words.h"
#include "teams/team_list.h"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <utility>
#include <vector>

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

// A code name as the players type it: the word, then the suffix unless 0.
inline std::string referenceName(CodeName name) {
    std::string text = CodeWords[name.wordIndex];
    if (name.suffix != 0)
        text += std::to_string(name.suffix);
    return text;
}

// The loading lines the loader prints for `teams`, one per team.
inline std::string referenceTrace(const std::vector<Team>& teams) {
    std::string trace;
    for (const Team& team : teams)
        trace += "loading line " +
                 (team.damaged ? std::string(kDamagedName) : referenceName(team.codeName)) + "\n";
    return trace;
}

// A file's lines without their line ends; a last line may lack its own.
inline std::vector<std::string> linesOf(const std::string& contents) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < contents.size()) {
        size_t end = contents.find('\n', start);
        if (end == std::string::npos)
            end = contents.size();
        lines.push_back(contents.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// The teams of a save file's lines, each line seeing the names before it;
// `taken` ends up holding every name the file gave out.
inline std::vector<Team> referenceLoad(const std::vector<std::string>& lines, NameSet& taken) {
    std::vector<Team> teams;
    int64_t position = 0;
    for (const std::string& line : lines) {
        teams.push_back(referenceTeam(line, referenceFirstFree(taken, position)));
        const CodeName name = teams.back().codeName;
        taken.insert({name.suffix, name.wordIndex});
    }
    return teams;
}
