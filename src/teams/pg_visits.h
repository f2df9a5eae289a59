// The statements a kiosk's visits make, each one blocking round trip: run on
// the database store's worker thread only.
#pragma once

#include "teams/advance_journal.h"
#include "teams/pg_link.h"
#include "teams/team_list.h"

#include <cstdint>
#include <string>

// What a kiosk calls one of its welcomes in the database: its identity and
// a number of its own.
struct WelcomeToken {
    std::string kiosk;
    uint64_t number = 0;
    std::string kioskName; // for the team's story
};

// Names and makes a team at `firstTask`, unless the server comes to it only
// after `deadline` (unix seconds by this kiosk's clock); false with the
// link's lastError set. The team's row id is in its storeKey. The database
// keeps `token` as the kiosk's last welcome.
bool pgCreateTeam(PgLink& link, const WelcomeToken& token, int32_t firstTask, double deadline,
                  Team& made);

// Whether the last pgCreateTeam that failed surely made nothing: the server
// answered, rather than the connection breaking on the way.
bool pgMadeNothing(const PgLink& link);

// A welcome whose answer never came (the connection broke on the way back):
// takes back the team it made, if it made one and it is still the kiosk's
// last welcome. False with the link's lastError set.
bool pgTakeBackWelcome(PgLink& link, const WelcomeToken& token, bool& takenBack);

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
