// The teams database's tables: made by the first kiosk that finds them
// missing, checked by every kiosk at start-up. A database made by a newer
// game, or a teams table the game did not make, is refused untouched.
#pragma once

#include "teams/pg_link.h"

#include <functional>
#include <string>

// What this game writes and reads; a database that records a higher one was
// made by a newer game. Version 1 had no finish times and no kiosks table,
// version 2 no change marks, event, leases or conflicts, version 3 no text
// of the kiosks' tasks, version 5 no retired kiosks; a kiosk that starts on
// an older one upgrades it.
constexpr int kSchemaVersion = 6;

// Advisory lock keys (the game's class, then what it guards): the schema at
// start-up, and the naming and making of teams.
constexpr int kLockClass = 0x746f7661;
constexpr int kSchemaLock = 1;
constexpr int kCreateLock = 2;

// The statement that takes lock `lock` of the game's class until the
// transaction ends.
std::string pgLockSql(int lock);

// The walk to the first free code name, for a statement that names a team
// or a lease: a CTE "walk(place)" whose greatest place is free (neither a
// team's, damaged or not, nor leased); the places before it from the hint
// on are taken. Each step is one index probe.
const std::string& pgFreeNameWalkSql();

// Makes the tables when there are none, then checks them, and upgrades
// tables of an older version. False with `failure` naming what is wrong;
// nothing is written then.
bool preparePgSchema(PgLink& link, std::string& failure);

// For the operator's readers: connects to `conninfo`, opens one read-only,
// repeatable-read transaction (so what is read is of one moment while kiosks
// play on), checks the tables as checkPgSchema does and runs `body` with
// their version; then ends the transaction and the connection. False with
// `failure` set: by `body`, or "cannot read `what`: <why>" when it left it
// empty.
bool pgReadSnapshot(const char* conninfo, const char* what, std::string& failure,
                    const std::function<bool(PgLink& link, int version)>& body);

// The same checks without making anything, for readers that must leave the
// database as they found it: tables that are missing are a failure too.
// Tables of an older version pass, their version in `version` when given.
bool checkPgSchema(PgLink& link, std::string& failure, int* version = nullptr);
