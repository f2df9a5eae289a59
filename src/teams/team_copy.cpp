#include "teams/team_copy.h"

#include "teams/damaged_lines.h"
#include "teams/durable_file.h"

#include <algorithm>
#include <charconv>
#include <cinttypes>
#include <cstdio>

std::string teamCopyPath = "teams-copy";

namespace {

// Numbers a name by suffix first, then word: with 200 words, word 5 of suffix 3 gets 3 * 200 + 5 =
// 605. The suffix is widened before multiplying, so a large one cannot overflow 32 bits.
int64_t placeOf(CodeName name) {
    return static_cast<int64_t>(name.suffix) * kCodeWordCount + name.wordIndex;
}

bool byId(const CopiedTeam& team, int64_t id) {
    return team.id < id;
}

void index(TeamCopy& copy) {
    copy.firstByPlace.clear();
    copy.firstByPlace.reserve(copy.teams.size());
    for (const CopiedTeam& team : copy.teams)
        copy.firstByPlace.emplace(placeOf(team.name), team.id); // the first stays
}

const CopiedTeam* withId(const TeamCopy& copy, int64_t id) {
    const auto at = std::lower_bound(copy.teams.begin(), copy.teams.end(), id, byId);
    return at != copy.teams.end() && at->id == id ? &*at : nullptr;
}

void appendNumber(std::string& out, int64_t value) {
    char digits[24];
    const char* const end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, static_cast<size_t>(end - digits));
}

} // namespace

void replaceCopy(TeamCopy& copy, std::vector<CopiedTeam> teams) {
    copy.teams = std::move(teams);
    // Set even for an empty list: a database without teams is known, unlike a copy never filled.
    // Event and mark are left to the caller.
    copy.known = true;
    index(copy);
}

bool applyToCopy(TeamCopy& copy, const CopiedTeam& row) {
    auto at = std::lower_bound(copy.teams.begin(), copy.teams.end(), row.id, byId);
    if (at != copy.teams.end() && at->id == row.id) {
        const bool same = at->taskIndex == row.taskIndex && at->taskCounter == row.taskCounter &&
                          at->damaged == row.damaged;
        *at = row; // a move; the name stays
        return !same;
    }
    copy.teams.insert(at, row);
    // The first team carrying the name keeps it: an older row may arrive late.
    const auto [first, added] = copy.firstByPlace.emplace(placeOf(row.name), row.id);
    if (!added && row.id < first->second)
        first->second = row.id;
    return true;
}

bool removeFromCopy(TeamCopy& copy, int64_t id) {
    auto at = std::lower_bound(copy.teams.begin(), copy.teams.end(), id, byId);
    if (at == copy.teams.end() || at->id != id)
        return false;
    const int64_t place = placeOf(at->name);
    copy.teams.erase(at);
    const auto first = copy.firstByPlace.find(place);
    if (first == copy.firstByPlace.end() || first->second != id)
        return true;
    // Its name's next team, if a damaged file gave two teams one name.
    const auto next =
        std::find_if(copy.teams.begin(), copy.teams.end(),
                     [place](const CopiedTeam& team) { return placeOf(team.name) == place; });
    if (next == copy.teams.end())
        copy.firstByPlace.erase(first);
    else
        first->second = next->id;
    return true;
}

const CopiedTeam* findInCopy(const TeamCopy& copy, CodeName name) {
    const auto found = copy.firstByPlace.find(placeOf(name));
    return found == copy.firstByPlace.end() ? nullptr : withId(copy, found->second);
}

// "copy EVENT MARK [AHEAD]", then a line a team: "ID WORD SUFFIX TASK COUNTER", and
// for a damaged team "ID WORD SUFFIX damaged". Names by their numbers, as
// the database keeps them, whatever words the event's tasks file gives.
std::string copyHeader(const TeamCopy& copy) {
    std::string text = "copy " + copy.event + " " + std::to_string(copy.mark);
    if (copy.clockKnown)
        text.append(" ").append(std::to_string(copy.serverAhead));
    text += '\n';
    return text;
}

void appendCopyLine(std::string& text, const CopiedTeam& team) {
    appendNumber(text, team.id);
    text += ' ';
    appendNumber(text, team.name.wordIndex);
    text += ' ';
    appendNumber(text, team.name.suffix);
    if (team.damaged) {
        text += " damaged\n";
        return;
    }
    text += ' ';
    appendNumber(text, team.taskIndex);
    text += ' ';
    appendNumber(text, team.taskCounter);
    text += '\n';
}

std::string copyText(const TeamCopy& copy) {
    std::string text = copyHeader(copy);
    text.reserve(text.size() + copy.teams.size() * 24);
    for (const CopiedTeam& team : copy.teams)
        appendCopyLine(text, team);
    return text;
}

namespace {

bool parseTeam(const std::string& line, CopiedTeam& team) {
    int64_t id = 0;
    int word = 0, suffix = 0, task = 0, counter = 0, used = 0;
    // %n is stored only once the literal before it has matched. "7 12 0 4 2" also yields three
    // numbers here, but used stays 0, so the length test passes it on to the second form, where
    // used reaches 10, the whole line. Trailing text fails both.
    if (sscanf(line.c_str(), "%" SCNd64 " %d %d damaged%n", &id, &word, &suffix, &used) == 3 &&
        static_cast<size_t>(used) == line.size()) {
        team.damaged = true;
        team.taskIndex = -1;
        team.taskCounter = 1;
    } else if (sscanf(line.c_str(), "%" SCNd64 " %d %d %d %d%n", &id, &word, &suffix, &task,
                      &counter, &used) == 5 &&
               static_cast<size_t>(used) == line.size() && task >= -1) {
        team.damaged = false;
        team.taskIndex = task;
        team.taskCounter = counter;
    } else {
        return false;
    }
    team.id = id;
    team.name = CodeName{word, suffix};
    return id > 0;
}

} // namespace

bool parseCopy(const std::string& text, TeamCopy& copy, std::vector<std::string>& damaged) {
    copy = TeamCopy{};
    size_t start = text.find('\n');
    if (start == std::string::npos)
        return false;
    char event[72] = {};
    uint64_t mark = 0;
    int64_t ahead = 0;
    int used = 0;
    const std::string header = text.substr(0, start);
    if (sscanf(header.c_str(), "copy %71s %" SCNu64 " %" SCNd64 "%n", event, &mark, &ahead,
               &used) == 3 &&
        static_cast<size_t>(used) == header.size()) {
        copy.clockKnown = true;
        copy.serverAhead = ahead;
    } else if (sscanf(header.c_str(), "copy %71s %" SCNu64 "%n", event, &mark, &used) != 2 ||
               static_cast<size_t>(used) != header.size()) {
        return false;
    }
    copy.event = event;
    copy.mark = mark;
    std::vector<CopiedTeam> teams;
    for (++start; start < text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        CopiedTeam team;
        if (parseTeam(line, team) && (teams.empty() || teams.back().id < team.id))
            teams.push_back(team);
        else if (!line.empty())
            damaged.push_back(line);
    }
    replaceCopy(copy, std::move(teams));
    return true;
}

TeamCopy loadCopy(const std::string& path) {
    TeamCopy copy;
    std::string text, reason;
    FileStamp stamp;
    switch (readWholeFile(path, text, stamp, reason)) {
    case ReadOutcome::Missing:
        return copy;
    case ReadOutcome::Unreadable:
        fprintf(stderr,
                "tovaquill: cannot read the copy of the teams %s (%s); the kiosk has "
                "none until the teams database answers\n",
                path.c_str(), reason.c_str());
        fflush(stderr);
        return copy;
    case ReadOutcome::Read:
        break;
    }
    std::vector<std::string> damaged;
    if (!parseCopy(text, copy, damaged)) {
        fprintf(stderr,
                "tovaquill: the copy of the teams %s is damaged from its first line; the "
                "kiosk has none until the teams database answers\n",
                path.c_str());
        fflush(stderr);
        copy = TeamCopy{};
        // Without a header no rows were parsed, so the whole text is set aside as one entry.
        damaged = {text};
    }
    std::string aside;
    for (const std::string& line : damaged)
        aside += line + "\n";
    keepDamagedAside(path, aside, damaged.size(), "the copy of the teams");
    return copy;
}

bool saveCopy(const std::string& path, const TeamCopy& copy, std::string& reason) {
    FileStamp stamp;
    return replaceFile(path, copyText(copy), stamp, reason);
}
