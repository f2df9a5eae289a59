// The team store of several kiosks: a PostgreSQL database that every kiosk
// reads and writes. The kiosk keeps no copy of the teams; it asks.
#pragma once

#include "teams/team_list.h"
#include "teams/team_store.h"

#include <memory>
#include <string>
#include <vector>

// The store for `conninfo` (already checked to be a connection string). It
// connects on start(), from a worker thread of its own.
std::unique_ptr<TeamStore> makePostgresStore(const char* conninfo);

// Copies `teams` (order, damaged lines and all) into the database at
// `conninfo`, which must hold no team yet. False with `failure` naming what
// failed; nothing is written then.
bool importTeamsIntoDatabase(const char* conninfo, const std::vector<Team>& teams,
                             std::string& failure);

// Every team in the database at `conninfo`, in creation order, read in one
// read-only transaction: nothing is made or changed, tables that are missing
// included. False with `failure` naming what failed.
bool readTeamsFromDatabase(const char* conninfo, std::vector<Team>& teams, std::string& failure);
