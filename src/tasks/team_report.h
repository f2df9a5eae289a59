// The operator's report of the teams in a save file: one row per line of the
// file, telling who plays, on which relationship and how far they have come,
// then the number of teams on each relationship. It reads teams the loader
// has already made, so the file format is read in one place only.
#pragma once

#include "tasks/task_catalogue.h"
#include "teams/pg_conflicts.h"
#include "teams/team_list.h"

#include <cstdint>
#include <string>
#include <vector>

enum class TeamProgress { InProgress, Finished, Damaged };

// What the report says of one team.
struct TeamStanding {
    TeamProgress progress = TeamProgress::Finished;
    const TaskChain* chain = nullptr; // teams in progress only
    int32_t task = 0;                 // place in the chain, from 1; teams in progress only
};

TeamStanding standingOf(const Team& team);

// Where a team at task `taskIndex` stands, in the words every text for the
// organiser uses, the page's among them: "FRIENDS task 2 of 8", "single
// player, finding a partner", or "finished" (-1, and any index outside the
// catalogue, which the game takes for finished). Never the task's index.
std::string teamPlaceText(int32_t taskIndex);

// One row per team, in list order (the loader makes one team per line, so a
// team's place is its line number), an empty line, and the totals per
// relationship.
std::string teamReportTable(const std::vector<Team>& teams);

// The same rows as CSV with a header row and no totals; fields are quoted
// where RFC 4180 needs it. A damaged line that begins with =, +, -, @, a tab
// or a CR gets a leading apostrophe, so a spreadsheet never runs it.
std::string teamReportCsv(const std::vector<Team>& teams);

// A time as the report and the page write it: "2026-05-01 14:03:22", in
// local time.
std::string localTimeText(int64_t unixSeconds);

// What became of one conflict, after its code name and kiosk: "confirmed
// LOVERS task 3 of 8 (then LOVERS task 4 of 8) at 2026-05-01 14:03:22, but
// the team was at LOVERS task 5 of 8", the places as teamPlaceText names
// them, the time in local time. The report and the organiser's page say it
// alike.
std::string conflictText(const Conflict& conflict);

// The conflicts of a database, to follow the totals: an empty line, a header
// row, and one row per conflict (code name, kiosk, conflictText); nothing
// when there are none.
std::string conflictReportTable(const std::vector<Conflict>& conflicts);

// `raw` with every byte outside printable ASCII, and the backslash, written as
// \xNN, so a damaged line can neither break the output nor pass for another.
std::string printableBytes(const std::string& raw);
