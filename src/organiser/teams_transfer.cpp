/*
 * Carries out the organiser's commands on a team store and turns each outcome into an exit status.
 * A command that needs the database first has namesDatabase check the setting, then calls the
 * store, which reports trouble through a failure text, and prints its result only once the store
 * has succeeded. Save files pass through the global allTeams: an import reads the file into it and
 * hands it to the database, and an export overwrites it. Results are flushed before the status is
 * chosen, so output that cannot be written also gives 1.
 */
#include "organiser/teams_transfer.h"

#include "organiser/tool_cli.h"

#include "tasks/team_report.h"
#include "teams/durable_file.h"
#include "teams/pg_conflicts.h"
#include "teams/pg_leases.h"
#include "teams/pg_link.h"
#include "teams/pg_tasks.h"
#include "teams/postgres_store.h"
#include "teams/save_file.h"

#include <algorithm>
#include <array>
#include <cstdio>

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
        // teamsFileText takes no list and works from the global allTeams, so the teams must be put
        // there first. Whatever allTeams held before is lost.
        allTeams = teams;
        text = teamsFileText();
        break;
    }
    return writeToolOut(output == TeamsOutput::SaveFile ? "the teams" : "the report", text) ? 0 : 1;
}

int showDatabaseTeams(const std::string& setting, const char* from, TeamsOutput output) {
    if (!namesDatabase(setting, from))
        return 1;
    std::vector<Team> teams;
    std::string failure;
    if (!readTeamsFromDatabase(setting.c_str(), teams, failure)) {
        fprintf(stderr, "%s: %s: %s\n", kToolName, from, failure.c_str());
        return 1;
    }
    if (output != TeamsOutput::Table)
        return writeTeamsOutput(output, teams); // CSV and save files keep their form
    // Read after the teams, in a snapshot of their own: a conflict stands on
    // its own line and is never counted among the teams.
    ConflictList conflicts;
    // Nothing has been printed yet, so when the conflicts cannot be read the command fails without
    // leaving a report that seems complete but lacks them.
    if (!readConflicts(setting.c_str(), conflicts, failure)) {
        fprintf(stderr, "%s: %s: %s\n", kToolName, from, failure.c_str());
        return 1;
    }
    return writeToolOut("the report",
                        teamReportTable(teams) + conflictReportTable(conflicts.conflicts))
               ? 0
               : 1;
}

int importSaveFile(const std::string& path, const std::string& setting, const char* from) {
    if (!namesDatabase(setting, from))
        return 1;
    std::string reason;
    // Any outcome but Read ends the import here, before the database is asked for anything. On
    // success the teams are in allTeams, which the import below passes on.
    if (readTeamsFile(path, reason) != ReadOutcome::Read) { // the teams the game would load
        fprintf(stderr, "%s: cannot read %s: %s\n", kToolName, path.c_str(), reason.c_str());
        return 1;
    }
    std::string failure;
    if (!importTeamsIntoDatabase(setting.c_str(), allTeams, failure)) {
        fprintf(stderr, "%s: %s: %s\n", kToolName, from, failure.c_str());
        return 1;
    }
    printf("imported %zu teams from %s\n", allTeams.size(), path.c_str());
    // The teams are already in the database by now, so a 1 from here means that the message was
    // not written, not that the import failed.
    return fflush(stdout) == 0 ? 0 : 1;
}

int forgetDatabaseTasks(const std::string& setting, const char* from) {
    if (!namesDatabase(setting, from))
        return 1;
    std::string failure;
    if (!forgetPgTasks(setting.c_str(), failure)) {
        fprintf(stderr, "%s: %s: %s\n", kToolName, from, failure.c_str());
        return 1;
    }
    printf(
        "the teams database forgot its kiosks' tasks; the next kiosk to start records its own\n");
    return fflush(stdout) == 0 ? 0 : 1;
}

int showLeases(const std::string& setting, const char* from) {
    if (!namesDatabase(setting, from))
        return 1;
    std::vector<LeaseHolder> holders;
    std::string failure;
    if (!readLeases(setting.c_str(), holders, failure)) {
        fprintf(stderr, "%s: %s: %s\n", kToolName, from, failure.c_str());
        return 1;
    }
    // No leases is a success with a sentence of its own, not a table of headings alone.
    if (holders.empty())
        return writeToolOut("the leases", "no kiosk holds leased code names\n") ? 0 : 1;
    // Columns: identity, name, last heard, then the names, space-separated.
    std::vector<std::array<std::string, 4>> rows = {
        {"kiosk", "name", "last heard", "leased code names"}};
    // Each holder becomes one row. An empty name shows as "-", and a negative heardSecondsAgo
    // means the kiosk was never heard of; 75 would show as "75 s ago".
    for (const LeaseHolder& holder : holders) {
        std::string names;
        for (const CodeName& name : holder.names)
            names += (names.empty() ? "" : " ") + formatCodeName(name);
        // A kiosk names itself: its name may hold anything, as a damaged line may.
        rows.push_back(
            {printableBytes(holder.kiosk), holder.name.empty() ? "-" : printableBytes(holder.name),
             holder.heardSecondsAgo < 0
                 ? "never heard of"
                 : std::to_string(static_cast<long long>(holder.heardSecondsAgo)) + " s ago",
             names});
    }
    // Only the first three columns are measured, headings included. The code names come last and
    // need no padding, however long their list.
    size_t widths[3] = {};
    for (const auto& row : rows)
        for (size_t column = 0; column < 3; ++column)
            widths[column] = std::max(widths[column], row[column].size());
    std::string out;
    for (const auto& row : rows) {
        // Pads to the widest cell plus two spaces: with identities of at most 8 characters, the
        // heading "kiosk" gets 8 - 5 + 2 = 5 spaces. The unsigned subtraction cannot wrap, because
        // each width is the maximum over these same rows.
        for (size_t column = 0; column < 3; ++column)
            out += row[column] + std::string(widths[column] - row[column].size() + 2, ' ');
        out += row[3] + "\n";
    }
    return writeToolOut("the leases", out) ? 0 : 1;
}

int giveBackKioskLeases(const std::string& setting, const char* from, const std::string& kiosk) {
    if (!namesDatabase(setting, from))
        return 1;
    int count = 0;
    std::string failure;
    // The kiosk text goes to the store as typed; only the copy printed below passes through
    // printableBytes.
    if (!giveBackLeases(setting.c_str(), kiosk, count, failure)) {
        fprintf(stderr, "%s: %s: %s\n", kToolName, from, failure.c_str());
        return 1;
    }
    // Nothing to give back is no failure, but a mistyped kiosk should show.
    if (count == 0)
        printf("gave back no code name: no kiosk of that identity or name holds any\n");
    else
        printf("gave back %d code name%s leased to %s\n", count, count == 1 ? "" : "s",
               printableBytes(kiosk).c_str());
    return fflush(stdout) == 0 ? 0 : 1;
}
