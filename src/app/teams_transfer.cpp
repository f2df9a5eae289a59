/*
 * Moves teams between a save file and the teams database, and prints them as a table, as CSV or as
 * save-file text. The commands that take a connection setting check its form before they use it,
 * and all return 0 or 1 as an exit status, with failures told on standard error. Teams read from a
 * file pass through the global allTeams, which the import then sends on; writing save-file text
 * replaces that same list.
 */
#include "app/teams_transfer.h"

#include "app/command_line.h"

#include "tasks/team_report.h"
#include "teams/durable_file.h"
#include "teams/pg_link.h"
#include "teams/pg_tasks.h"
#include "teams/postgres_store.h"
#include "teams/save_file.h"

#include <cstdio>

namespace {

// The setting names a database, or the one line that says why not. The
// reason names the offending part only, as the setting may hold a password.
bool namesDatabase(const std::string& setting, const char* from) {
    std::string why;
    if (isPgConninfo(setting.c_str(), why))
        return true;
    fprintf(stderr,
            "%s: %s is not a PostgreSQL connection string (postgresql://..., "
            "postgres://... or key=value): %s\n",
            kTeamsProgram, from, why.c_str());
    return false;
}

} // namespace

int writeTeamsOutput(TeamsOutput output, const std::vector<Team>& teams) {
    std::string text;
    switch (output) {
    case TeamsOutput::Table:
        text = teamReportTable(teams);
        break;
    case TeamsOutput::Csv:
        text = teamReportCsv(teams);
        break;
    case TeamsOutput::SaveFile:
        // teamsFileText takes no argument and works from allTeams, so the teams have to be put
        // there first; what the list held before is lost.
        allTeams = teams;
        text = teamsFileText();
        break;
    }
    return writeOut(kTeamsProgram, output == TeamsOutput::SaveFile ? "the teams" : "the report",
                    text)
               ? 0
               : 1;
}

int showDatabaseTeams(const std::string& setting, const char* from, TeamsOutput output) {
    if (!namesDatabase(setting, from))
        return 1;
    // Filled completely before anything is printed, so a failed read leaves standard output empty.
    std::vector<Team> teams;
    std::string failure;
    if (!readTeamsFromDatabase(setting.c_str(), teams, failure)) {
        fprintf(stderr, "%s: %s: %s\n", kTeamsProgram, from, failure.c_str());
        return 1;
    }
    return writeTeamsOutput(output, teams);
}

int importSaveFile(const std::string& path, const std::string& setting, const char* from) {
    if (!namesDatabase(setting, from))
        return 1;
    std::string reason;
    // Any outcome but Read stops here, before the database is touched, so a missing file is not
    // imported as an empty list.
    if (readTeamsFile(path, reason) != ReadOutcome::Read) { // the teams the game would load
        fprintf(stderr, "%s: cannot read %s: %s\n", kTeamsProgram, path.c_str(), reason.c_str());
        return 1;
    }
    std::string failure;
    if (!importTeamsIntoDatabase(setting.c_str(), allTeams, failure)) {
        fprintf(stderr, "%s: %s: %s\n", kTeamsProgram, from, failure.c_str());
        return 1;
    }
    printf("imported %zu teams from %s\n", allTeams.size(), path.c_str());
    // A 1 from here means only that the line could not be written; the import itself has already
    // succeeded.
    return fflush(stdout) == 0 ? 0 : 1;
}

int forgetDatabaseTasks(const std::string& setting, const char* from) {
    if (!namesDatabase(setting, from))
        return 1;
    std::string failure;
    if (!forgetPgTasks(setting.c_str(), failure)) {
        fprintf(stderr, "%s: %s: %s\n", kTeamsProgram, from, failure.c_str());
        return 1;
    }
    printf(
        "the teams database forgot its kiosks' tasks; the next kiosk to start records its own\n");
    // As with the import, a failed flush gives 1 although the tasks are already forgotten.
    return fflush(stdout) == 0 ? 0 : 1;
}
