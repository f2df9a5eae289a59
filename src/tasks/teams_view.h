// What the organiser's page shows of a team store at one moment: every team,
// and from a database also when the latest teams finished, which kiosks have
// been heard of and what they merged, and the conflicts. Read only, in one
// snapshot.
#pragma once

#include "tasks/task_catalogue.h"
#include "teams/pg_conflicts.h"
#include "teams/team_list.h"

#include <cstddef>
#include <string>
#include <vector>

struct FinishedTeam {
    size_t team = 0;        // place in TeamsView::teams
    double secondsAgo = -1; // -1: finished before the database kept the time
};

struct KioskHeard {
    std::string id; // its identity; "" from tables older than version 3, kept by name
    std::string name;
    double secondsAgo = 0; // by the database's clock, so kiosks' clocks do not matter
    // What it merged when it last came back after an outage, if it ever did.
    bool merged = false;
    double mergedSecondsAgo = 0;
    int mergedWelcomes = 0;
    int mergedMoves = 0;
    int mergedConflicts = 0; // moves made from an out-of-date copy
    int mergedTaken = 0;     // welcomes whose name was taken meanwhile
    int mergedAside = 0;     // entries of another teams database, set aside
};

// A welcome or move the database wrote, for the latest moves.
struct MoveSeen {
    bool named = false; // false: its team was taken back since
    CodeName name;
    std::string kioskName;
    bool welcome = false;
    int32_t fromTask = 0;
    int32_t toTask = 0;    // -1: the end of the chain
    double secondsAgo = 0; // since its players saw it, by the database's clock
};

// A finished team as the projector may show it: its name is no key, since
// no team in play carries it.
struct FinishedName {
    CodeName name;
    double secondsAgo = -1; // -1: not known
};

struct TeamsView {
    // A save file: every team, in file order. A database counts for itself
    // (`counted`) and sends only the teams the page lists, each section's in
    // creation order, their row ids in storeKey.
    std::vector<Team> teams;
    bool fromDatabase = false;
    bool counted = false;
    size_t inPlayCount[kChainCount] = {};
    size_t inPlayByTask[kTaskCount] = {}; // counted: teams in play at each task
    size_t finishedCount = 0;
    size_t damagedCount = 0;
    // The database knows when teams finish: latestFinished holds the first
    // finished teams, most recent first. Otherwise finished teams go in order.
    bool finishTimesKnown = false;
    std::vector<FinishedTeam> latestFinished;
    bool kiosksKnown = false;
    std::vector<KioskHeard> kiosks; // by name, then identity; none retired since last heard
    // The latest conflicts, at most a section's length, and how many there are.
    ConflictList conflicts;
    // The latest welcomes and moves, latest written first (tables of version
    // 3 keep them).
    bool movesKnown = false;
    std::vector<MoveSeen> moves;
    // counted: the hall of fame as the projector shows it, in the hall's
    // order, without the finished teams whose name a team in play carries.
    std::vector<FinishedName> openHall;
};

// The counts of the database at `conninfo`, at most `listLength` teams of
// each section (in play per relationship, finished, damaged), of the
// projector's hall of fame, of the conflicts and of the latest moves, and
// every kiosk, read in one read-only transaction. A database
// of an older schema is read as it is: without times or kiosks (version 1),
// without conflicts or merges and its kiosks by name (version 2). False with
// `failure` naming what failed.
bool readTeamsView(const char* conninfo, size_t listLength, TeamsView& view, std::string& failure);
