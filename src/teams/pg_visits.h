// The statements a kiosk's visits make, each one blocking round trip: run on
// the database store's worker thread only.
#pragma once

#include "teams/advance_journal.h"
#include "teams/pg_link.h"
#include "teams/team_list.h"

#include <cstdint>

// Names and makes a team at `firstTask`, unless the server comes to it only
// after `deadline` (unix seconds by this kiosk's clock); false with the
// link's lastError set. The team's row id is in its storeKey.
bool pgCreateTeam(PgLink& link, int32_t firstTask, double deadline, Team& made);

// Takes back a team made after its kiosk stopped waiting for it: nobody was
// given its name. False with the link's lastError set.
bool pgTakeBackTeam(PgLink& link, int64_t id);

enum class PgFound { Found, None, Failed };

// The first team (in creation order) carrying `name`.
PgFound pgFindTeam(PgLink& link, CodeName name, Team& found);

// Writes one confirmed move, if the team is still at its from-task; a team
// that moved on (a replay, another kiosk) stays as it is. False only when
// the database could not be told.
bool pgWriteMove(PgLink& link, const JournalEntry& move);
