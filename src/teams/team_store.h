// Where the teams live: the save file of a single kiosk, or a PostgreSQL
// database that several kiosks share. Screens, the confirmation and the main
// loop go through this interface only. The TeamList is this kiosk's copy of
// the teams it has loaded, made or found; a team's position in it is what
// the session's current team index holds.
#pragma once

#include "teams/team_list.h"

#include <cstdint>
#include <memory>
#include <string>

struct TeamStore {
    virtual ~TeamStore() = default;

    // Start-up: empties the TeamList and fills it with every team in
    // creation order, printing a "loading line " for each.
    virtual void load() = 0;

    // Makes a team with the first free code name over all teams in the
    // store, at `firstTask`, appends it to the TeamList and returns its
    // position; -1 when the store cannot be reached (nothing is made).
    virtual int32_t create(int32_t firstTask) = 0;

    // The first team (in creation order) carrying the typed code name, its
    // TeamList copy brought up to date with the store.
    virtual FindResult find(const std::string& text, int32_t& position) = 0;

    // The team at `position` confirmed `shownTask`: it moves on to
    // `nextTask` (-1: finished), or, a lone player's team that found its
    // partner, from the partner search to the first task of its chain. Its
    // counter rises, once, whichever kiosk confirms first; a team no longer
    // at `shownTask` stays as it is. Progress that cannot be written now is
    // kept and written at a later save point.
    virtual void advance(int32_t position, int32_t shownTask, int32_t nextTask) = 0;

    // Every save point: the file store writes the file, the database store
    // writes what it still owes.
    virtual void savePoint() = 0;

    // Start-up, after the tasks are read: every kiosk of a shared store must
    // show the same tasks, so a team's task number means one text wherever it
    // logs in. The first kiosk records `fingerprint`; false, after one line
    // on standard error, when the store holds another (or cannot be asked).
    // A store of one kiosk has nothing to agree on.
    virtual bool agreeOnTasks(const std::string& fingerprint) {
        (void)fingerprint;
        return true;
    }

    // Last save point before the process ends (stop signal, operator word):
    // reports on standard error what still could not be written.
    virtual void finish() = 0;
};

// The store the game runs on; set by start-up.
extern TeamStore* teamStore;

// The save file in the working directory (saveFilePath).
std::unique_ptr<TeamStore> makeFileStore();

// From the TOVAQUILL_TEAMS setting: unset or empty gives the file store; a
// PostgreSQL connection string (postgresql://, postgres:// or libpq's
// key=value form) gives the database store, connected and its schema
// checked (made when missing). Anything else, or a database that cannot be
// used, writes one line on standard error naming what failed and gives
// nullptr; nothing is written anywhere.
std::unique_ptr<TeamStore> openTeamStore(const char* setting);
