// The team store of several kiosks: a PostgreSQL database that every kiosk
// reads and writes. The kiosk asks it, and keeps a copy of the teams that
// answers its players when the database cannot: see store_desk.h.
#pragma once

#include "teams/team_list.h"
#include "teams/team_store.h"

#include <memory>
#include <string>
#include <vector>

// The store for `conninfo` (already checked to be a connection string). It
// connects on start(), from a worker thread of its own. Its files (journal,
// copy, leased names, identity) are in `directory`, else in the working
// directory under their usual names.
std::unique_ptr<TeamStore> makePostgresStore(const char* conninfo,
                                             const std::string& directory = "");

// Tools, tests and benchmarks: the task of the first team carrying `name`
// in the kiosk's copy of the teams (without what its journal adds); false
// when the copy has no such team, or `store` is no database store.
bool copiedTask(TeamStore& store, CodeName name, int32_t& task);

// Tests: sets this kiosk's clock `seconds` off the machine's, before it
// starts; what it writes must be on the server's clock all the same. No
// effect on a store that is no database store.
void setKioskClockSkew(TeamStore& store, double seconds);

// Tests: what this store kept in its journal and what its merges did with
// entries, counted over its life. False for a store that is no database
// store.
struct StoreTally {
    uint64_t kept = 0; // entries put in the journal
    int welcomes = 0, moves = 0, repeats = 0, conflicts = 0, taken = 0, aside = 0;
};
bool storeTally(TeamStore& store, StoreTally& tally);

// Copies `teams` (order, damaged lines and all) into the database at
// `conninfo`, which must hold no team yet. False with `failure` naming what
// failed; nothing is written then.
bool importTeamsIntoDatabase(const char* conninfo, const std::vector<Team>& teams,
                             std::string& failure);

// Every team in the database at `conninfo`, in creation order, read in one
// read-only transaction: nothing is made or changed, tables that are missing
// included. False with `failure` naming what failed.
bool readTeamsFromDatabase(const char* conninfo, std::vector<Team>& teams, std::string& failure);
