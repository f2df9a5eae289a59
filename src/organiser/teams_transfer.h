// What tovaquill-teams does with a team store besides reading a save file:
// the report of a database, any store written out as a save file, a save
// file's teams copied into an empty database, the code names leased to
// kiosks, and kiosks retired. Each returns the program's
// exit status and says what failed in one line on standard error.
#pragma once

#include "teams/team_list.h"

#include <string>
#include <vector>

enum class TeamsOutput {
    Table,    // the report
    Csv,      // the report's rows as CSV
    SaveFile, // the teams as a save file in standard form
};

// Writes `teams` as `output` on standard output; 0, or 1 when it cannot.
int writeTeamsOutput(TeamsOutput output, const std::vector<Team>& teams);

// The teams of the database named by `setting` (a --teams value or
// TOVAQUILL_TEAMS, called `from` in messages), read without changing it; the
// report (not CSV or a save file) lists the database's conflicts after the
// totals.
int showDatabaseTeams(const std::string& setting, const char* from, TeamsOutput output);

// Copies the teams of the save file at `path`, in its order and with its
// damaged lines, into the database named by `setting`, which must hold no
// team yet (its tables are made when missing).
int importSaveFile(const std::string& path, const std::string& setting, const char* from);

// Drops the tasks fingerprint that the kiosks of the database named by
// `setting` agreed on, so the next kiosk to start records its own tasks;
// refused, naming them, while kiosks were heard of within the last minute,
// unless `force`.
int forgetDatabaseTasks(const std::string& setting, const char* from, bool force);

// The code names leased to kiosks of the database named by `setting`, per
// kiosk: its identity, its name, when it was last heard of, and the names.
int showLeases(const std::string& setting, const char* from);

// Gives back the code names leased to the kiosk whose identity, or name of
// its own, is `kiosk` (one that is gone for good), and says how many.
int giveBackKioskLeases(const std::string& setting, const char* from, const std::string& kiosk);

// Retires the kiosk whose identity, or name of its own, is `kiosk` (one that
// is gone for good): refused while it was heard of within the last minute;
// gives its leased code names back and takes it off the page's list of
// kiosks, its moves and conflicts kept. Heard of again, it is listed again.
int retireKiosk(const std::string& setting, const char* from, const std::string& kiosk);
