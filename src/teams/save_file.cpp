#include "teams/save_file.h"

#include "teams/durable_file.h"
#include "teams/lenient_int.h"
#include "teams/team_index.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

std::string saveFilePath = "savedat.bin";

namespace {

// ---------------------------------------------------------------- reading

// Numbers the game could have written: anything else must never be used to
// read the vocabulary or the catalogue.
bool wellFormed(const Team& team) {
    const bool wordOk = team.codeName.wordIndex >= 0 && team.codeName.wordIndex < kCodeWordCount;
    const bool taskOk = team.taskIndex >= -1 && team.taskIndex < kTaskCount;
    return wordOk && taskOk;
}

// A field counts only when a comma ends it; a field without one keeps the
// fresh value. A damaged line keeps its name, so that name stays taken, but
// its team counts as finished and goes back to the file as it came.
Team teamFromLine(const char* first, const char* last, CodeName fresh) {
    Team team; // reserved -1, taskIndex -1, taskCounter 1
    team.codeName = fresh;
    int field = 0;
    const char* start = first;
    for (const char* p = first; p != last && field < 4; ++p) {
        if (*p != ',')
            continue;
        const int32_t value = lenientInt(start, p);
        switch (field) {
        case 0:
            team.reserved = value;
            break;
        case 1:
            team.codeName.wordIndex = value;
            break;
        case 2:
            team.codeName.suffix = value;
            break;
        default:
            team.taskIndex = value;
            break;
        }
        ++field;
        start = p + 1;
    }
    if (!wellFormed(team)) {
        team.damaged = true;
        team.rawLine.assign(first, last);
        team.taskIndex = -1;
    }
    return team;
}

// Line by line, each new team's fresh name being the first free among the
// teams before it; the index keeps that search from rescanning the list.
// The loading lines collect in `trace`, handed to `out` (when given) every
// time they pass a chunk.
void loadLines(const std::string& contents, std::string& trace, FILE* out) {
    allTeams.clear();
    resetTeamIndex();
    const char* p = contents.data();
    const char* const end = p + contents.size();
    size_t lines = static_cast<size_t>(std::count(p, end, '\n'));
    if (!contents.empty() && contents.back() != '\n')
        ++lines; // a last line without a line end
    // Room for the teams of the coming weeks too: growing a large list
    // moves every team, which a save point would feel.
    allTeams.reserve(lines + lines / 4 + 64);
    reserveTeamIndex(lines + lines / 4 + 64);
    trace.reserve(out ? kTraceChunk + 64 : lines * 24);
    while (p != end) {
        const char* lineEnd = std::find(p, end, '\n');
        syncTeamIndexAfterAppend();
        allTeams.push_back(teamFromLine(p, lineEnd, indexedFirstFree()));
        traceLoadedTeam(trace, allTeams.back(), out);
        p = lineEnd == end ? end : lineEnd + 1;
    }
    syncTeamIndexAfterAppend();
}

// ---------------------------------------------------------------- writing

void appendNumber(std::string& out, int32_t value) {
    char digits[16];
    const char* const end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, static_cast<size_t>(end - digits));
}

void appendTeamLine(std::string& out, const Team& team) {
    if (team.damaged) {
        out += team.rawLine;
        return;
    }
    appendNumber(out, team.reserved);
    out += ',';
    appendNumber(out, team.codeName.wordIndex);
    out += ',';
    appendNumber(out, team.codeName.suffix);
    out += ',';
    appendNumber(out, team.taskIndex);
    out += ',';
}

// ---------------------------------------------------------------- save points

// What the last good save (or the load) left in the file, so that a save
// point with nothing new can leave the file alone.
struct LastSave {
    bool valid = false;
    std::string path;
    std::string text;
    FileStamp stamp;
};

LastSave lastSave;
bool failureReported = false;    // quiet until a save succeeds again
bool unreadableInTheWay = false; // an unreadable file that could not be moved aside

// A loaded file whose lines a save would not write back as they were, and of
// which no copy could be kept yet: saves leave it alone until one is.
struct UnkeptFile {
    bool pending = false;
    FileStamp stamp;
    std::string text;
};

UnkeptFile unkept;

void reportSaveFailure(const std::string& reason) {
    if (failureReported)
        return;
    fprintf(stderr, "tovaquill: cannot save teams to %s: %s\n", saveFilePath.c_str(),
            reason.c_str());
    fflush(stderr);
    failureReported = true;
}

void setUnreadableFileAside(const std::string& readReason) {
    std::string newPath, reason;
    if (moveAside(saveFilePath, newPath, reason)) {
        fprintf(stderr,
                "tovaquill: cannot read %s (%s); moved it to %s and started with no teams\n",
                saveFilePath.c_str(), readReason.c_str(), newPath.c_str());
    } else {
        fprintf(stderr,
                "tovaquill: cannot read %s (%s) nor move it aside (%s); started with no teams and "
                "will not overwrite it\n",
                saveFilePath.c_str(), readReason.c_str(), reason.c_str());
        unreadableInTheWay = true;
    }
    fflush(stderr);
}

// True when nothing unreadable stands where the save goes any more.
bool clearUnreadableFile() {
    if (!unreadableInTheWay)
        return true;
    FileStamp stamp;
    std::string newPath, reason;
    if (!currentStamp(saveFilePath, stamp)) {
        unreadableInTheWay = false; // gone meanwhile
        return true;
    }
    if (!moveAside(saveFilePath, newPath, reason)) {
        reportSaveFailure("the unreadable file there cannot be moved aside: " + reason);
        return false;
    }
    fprintf(stderr, "tovaquill: moved the unreadable %s to %s\n", saveFilePath.c_str(),
            newPath.c_str());
    fflush(stderr);
    unreadableInTheWay = false;
    return true;
}

// True when the file is exactly what allTeams gives back, but for a
// missing line end at the very end, which a save only adds.
bool inStandardForm(const std::string& contents) {
    const char* p = contents.data();
    const char* const end = p + contents.size();
    std::string line;
    for (const Team& team : allTeams) {
        if (p == end)
            return false;
        const char* lineEnd = std::find(p, end, '\n');
        line.clear();
        appendTeamLine(line, team);
        if (line.compare(0, std::string::npos, p, static_cast<size_t>(lineEnd - p)) != 0)
            return false;
        p = lineEnd == end ? end : lineEnd + 1;
    }
    return p == end;
}

// Keeps the file as read under a second name, unless it is gone or has been
// replaced since. False (reported) when no copy could be kept.
bool keepAsRead(const std::string& contents, const FileStamp& stamp) {
    FileStamp now;
    if (!currentStamp(saveFilePath, now) || !(now == stamp))
        return true;
    std::string copyPath, reason;
    if (!keepCopy(saveFilePath, contents, "as-found", copyPath, reason)) {
        reportSaveFailure("cannot first keep a copy of the file as found (" + reason +
                          "), and saving would lose some of its lines");
        return false;
    }
    fprintf(stderr,
            "tovaquill: %s has lines the game does not write back as they are (damaged, or "
            "written some other way); kept the file as found in %s\n",
            saveFilePath.c_str(), copyPath.c_str());
    fflush(stderr);
    return true;
}

bool fileStillHolds(const std::string& text) {
    FileStamp now;
    return lastSave.valid && lastSave.path == saveFilePath && lastSave.text == text &&
           currentStamp(saveFilePath, now) && now == lastSave.stamp;
}

} // namespace

// ---------------------------------------------------------------- interface

void traceLoadedTeam(std::string& trace, const Team& team, FILE* out) {
    trace += "loading line ";
    if (team.damaged)
        trace += kDamagedName;
    else
        appendCodeName(trace, team.codeName);
    trace += '\n';
    if (out && trace.size() >= kTraceChunk) {
        fwrite(trace.data(), 1, trace.size(), out);
        trace.clear();
    }
}

Team parseTeamLine(const std::string& line) {
    syncTeamIndex();
    const CodeName fresh = indexedFirstFree();
    return teamFromLine(line.data(), line.data() + line.size(), fresh);
}

std::string formatTeamLine(const Team& team) {
    std::string line;
    appendTeamLine(line, team);
    return line;
}

std::string teamsFileText() {
    std::string text;
    text.reserve(allTeams.size() * 16);
    for (const Team& team : allTeams) {
        appendTeamLine(text, team);
        text += '\n';
    }
    return text;
}

std::string loadTeamsFromText(const std::string& contents) {
    std::string trace;
    loadLines(contents, trace, nullptr);
    return trace;
}

void loadTeams() {
    allTeams.clear();
    resetTeamIndex();
    lastSave = LastSave{};
    failureReported = false;
    unreadableInTheWay = false;
    unkept = UnkeptFile{};
    std::string contents, reason;
    FileStamp stamp;
    switch (readWholeFile(saveFilePath, contents, stamp, reason)) {
    case ReadOutcome::Missing:
        return;
    case ReadOutcome::Unreadable:
        setUnreadableFileAside(reason);
        return;
    case ReadOutcome::Read:
        break;
    }
    std::string trace;
    loadLines(contents, trace, stdout);
    fwrite(trace.data(), 1, trace.size(), stdout);
    fflush(stdout);
    // The file as read: a first save point that would write the very same
    // text leaves it alone, one that would not (a file not in standard form)
    // rewrites it.
    lastSave = LastSave{true, saveFilePath, std::move(contents), stamp};
}

void keepFileAsFound() {
    unkept = UnkeptFile{};
    if (!lastSave.valid || inStandardForm(lastSave.text))
        return;
    if (!keepAsRead(lastSave.text, lastSave.stamp))
        unkept = UnkeptFile{true, lastSave.stamp, lastSave.text};
}

void saveTeams() {
    if (!clearUnreadableFile())
        return;
    std::string text = teamsFileText();
    if (fileStillHolds(text)) {
        failureReported = false;
        return;
    }
    if (unkept.pending) {
        if (!keepAsRead(unkept.text, unkept.stamp))
            return;
        unkept = UnkeptFile{};
    }
    FileStamp stamp;
    std::string reason;
    if (!replaceFile(saveFilePath, text, stamp, reason)) {
        lastSave.valid = false;
        reportSaveFailure(reason);
        return;
    }
    lastSave = LastSave{true, saveFilePath, std::move(text), stamp};
    failureReported = false;
}

ReadOutcome readTeamsFile(const std::string& path, std::string& reason) {
    std::string contents;
    FileStamp stamp;
    const ReadOutcome outcome = readWholeFile(path, contents, stamp, reason);
    if (outcome == ReadOutcome::Read)
        loadTeamsFromText(contents); // its loading lines are the game's trace, not the tool's
    return outcome;
}
