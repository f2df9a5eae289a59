// Conflicts the teams database keeps: moves a kiosk confirmed from a stale
// copy of the teams after the database had moved the team on, and welcomes
// made offline under a leased name that another team took meanwhile. Only a
// kiosk's merge writes them (pg_merge.h); the operator's report and the
// organiser's page read them here, without changing anything.
#pragma once

#include "teams/code_words.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct PgLink;

struct Conflict {
    CodeName name;
    std::string kiosk;     // the kiosk's identity
    std::string kioskName; // the name it went by when it merged
    bool welcome = false;  // else a move
    int32_t fromTask = 0;  // a welcome: the team's first task
    int32_t toTask = 0;    // -1: the end of the chain
    // A move: whether a team carried the name, and where it was then (-1:
    // finished, or a damaged line, which the game counts as finished).
    bool teamFound = false;
    int32_t foundTask = 0;
    int64_t confirmedAt = 0; // unix seconds, when the players confirmed it
};

struct ConflictList {
    bool known = false; // tables older than version 3 keep none
    size_t count = 0;   // every conflict, listed or not
    std::vector<Conflict> conflicts;
};

// Inside a read-only transaction on checked tables of schema `version`: how
// many conflicts there are and at most `limit` of them (0: all), by the time
// they were confirmed, latest first when `latestFirst`. False with the link's
// lastError set.
bool pgReadConflicts(PgLink& link, int version, bool latestFirst, size_t limit, ConflictList& list);

// Every conflict of the database at `conninfo`, oldest first, read in one
// read-only transaction: nothing is made or changed. False with `failure`
// naming what failed.
bool readConflicts(const char* conninfo, ConflictList& list, std::string& failure);
