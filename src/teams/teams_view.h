// What the organiser's page shows of a team store at one moment: every team,
// and from a database also when the latest teams finished and which kiosks
// have been heard of. Read only, in one snapshot.
#pragma once

#include "teams/team_list.h"

#include <cstddef>
#include <string>
#include <vector>

struct FinishedTeam {
    size_t team = 0;        // place in TeamsView::teams
    double secondsAgo = -1; // -1: finished before the database kept the time
};

struct KioskHeard {
    std::string name;
    double secondsAgo = 0; // by the database's clock, so kiosks' clocks do not matter
};

struct TeamsView {
    std::vector<Team> teams; // creation (file) order
    bool fromDatabase = false;
    // The database knows when teams finish: latestFinished holds the first
    // finished teams, most recent first. Otherwise finished teams go in order.
    bool finishTimesKnown = false;
    std::vector<FinishedTeam> latestFinished;
    bool kiosksKnown = false;
    std::vector<KioskHeard> kiosks; // by name
};

// The teams of the database at `conninfo`, with at most `listLength` latest
// finished teams and every kiosk, read in one read-only transaction. A
// database of an older schema is read as it is, without times or kiosks.
// False with `failure` naming what failed.
bool readTeamsView(const char* conninfo, size_t listLength, TeamsView& view, std::string& failure);
