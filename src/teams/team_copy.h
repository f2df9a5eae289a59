// A kiosk's copy of every team of its teams database, so it can answer its
// players while the database cannot: in memory, kept fresh by the store's
// worker while the database answers, and in a file of the game's directory
// for a kiosk that starts during an outage. The database stays the one
// truth; what this kiosk confirmed and has not written yet lives in its
// journal, and answers from the copy add it on top.
#pragma once

#include "teams/code_words.h"

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

extern std::string teamCopyPath;

struct CopiedTeam {
    int64_t id = 0; // the team's row: creation order
    CodeName name;
    int32_t taskIndex = -1; // -1: finished (a damaged team too)
    int32_t taskCounter = 1;
    bool damaged = false;
};

struct TeamCopy {
    bool known = false; // ever loaded from the database (or its file)
    std::string event;  // the database it copies
    // Rows written by transactions from this one on may not be in the copy
    // yet: the oldest transaction still running when it was last brought up
    // to date.
    uint64_t mark = 0;
    // How far the server's clock was ahead of this kiosk's when it was last
    // read, so that a kiosk started in an outage still stamps its entries
    // on the server's clock. Not known in a file of an older version.
    bool clockKnown = false;
    int64_t serverAhead = 0;
    std::vector<CopiedTeam> teams; // by id
    // A name's place: the id of its first team. By id, not by position, so
    // that a row inserted or taken out costs one entry, not the whole index.
    std::unordered_map<int64_t, int64_t> firstByPlace;
};

// Every team at once, in creation order (a full read of the database).
void replaceCopy(TeamCopy& copy, std::vector<CopiedTeam> teams);

// A row read since: a team made or moved. False when the copy had it so.
bool applyToCopy(TeamCopy& copy, const CopiedTeam& row);

// A team taken back. False when the copy did not have it.
bool removeFromCopy(TeamCopy& copy, int64_t id);

// The first team (in creation order) carrying `name`, or nullptr.
const CopiedTeam* findInCopy(const TeamCopy& copy, CodeName name);

// The file's text, and back. Lines that are not the game's go to `damaged`;
// false when the text has no header (no copy at all).
std::string copyText(const TeamCopy& copy);

// The file's text in pieces, for a writer that lets go of the copy between
// them: its first line, and one team's line appended to `text`.
std::string copyHeader(const TeamCopy& copy);
void appendCopyLine(std::string& text, const CopiedTeam& team);
bool parseCopy(const std::string& text, TeamCopy& copy, std::vector<std::string>& damaged);

// Reads the copy at `path`: missing, unreadable or without a header gives an
// empty copy (standard error tells the latter two); damaged lines are added
// to "<path>.damaged" and reported, never fatal.
TeamCopy loadCopy(const std::string& path);

// Writes the copy durably. False with `reason` set; the old file stays.
bool saveCopy(const std::string& path, const TeamCopy& copy, std::string& reason);
