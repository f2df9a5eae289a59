// What keeps a kiosk's copy of the teams fresh: the teams its database
// holds, and the teams written since the copy was last brought up to date.
// Every row carries the transaction that last wrote it; a catch-up reads the
// rows of every transaction from the oldest one still running at the last
// catch-up, so a notice missed or a connection dropped never leaves the copy
// stale for good. Run on the store's worker thread.
#pragma once

#include "teams/pg_link.h"
#include "teams/team_copy.h"

#include <cstdint>
#include <string>
#include <vector>

// The database's event, which names it to journals and copies.
bool pgEvent(PgLink& link, std::string& event);

// Where the next catch-up starts, read before the rows it covers.
bool pgChangeMark(PgLink& link, uint64_t& mark);

// The team of a binary row of TEAM_COLUMNS, as the copy keeps it.
CopiedTeam copiedTeamFromRow(const PGresult* rows, int row);

// Teams written, and teams taken back, by transactions from `since` on;
// `next` is where the catch-up after this one starts. False with the link's
// lastError set.
bool pgChangedTeams(PgLink& link, uint64_t since, std::vector<CopiedTeam>& changed,
                    std::vector<int64_t>& gone, uint64_t& next);
