#include "organiser/teams_transfer.h"

#include "organiser/tool_cli.h"

#include "tasks/team_report.h"
#include "teams/durable_file.h"
#include "teams/pg_conflicts.h"
#include "teams/pg_leases.h"
#include "teams/pg_link.h"
#include "teams/pg_retire.h"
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

namespace {

// "hall (heard of 3 s ago)", for a line that names kiosks. A kiosk names
// itself: its name may hold anything, as a damaged line may.
std::string heardText(const KioskSeen& kiosk) {
    const std::string name = printableBytes(kiosk.name.empty() ? kiosk.id : kiosk.name);
    if (kiosk.secondsAgo < 0)
        return name + " (never heard of)";
    return name + " (heard of " + std::to_string(static_cast<long long>(kiosk.secondsAgo)) +
           " s ago)";
}

} // namespace

int forgetDatabaseTasks(const std::string& setting, const char* from, bool force) {
    if (!namesDatabase(setting, from))
        return 1;
    std::string failure;
    // A kiosk playing on would go on with the old tasks, and the next to
    // start would record other ones beside it.
    std::vector<KioskSeen> heard;
    if (!force && !readKiosksHeardWithin(setting.c_str(), kKioskQuietSeconds, heard, failure)) {
        fprintf(stderr, "%s: %s: %s\n", kToolName, from, failure.c_str());
        return 1;
    }
    if (!heard.empty()) {
        std::string names;
        for (const KioskSeen& kiosk : heard)
            names += (names.empty() ? "" : ", ") + heardText(kiosk);
        fprintf(stderr,
                "%s: %s: the tasks stay: kiosks heard of within the last minute may still play "
                "with them: %s; stop every kiosk and wait a minute, or give --force\n",
                kToolName, from, names.c_str());
        return 1;
    }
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
    if (holders.empty())
        return writeToolOut("the leases", "no kiosk holds leased code names\n") ? 0 : 1;
    // Columns: identity, name, last heard, then the names, space-separated.
    std::vector<std::array<std::string, 4>> rows = {
        {"kiosk", "name", "last heard", "leased code names"}};
    for (const LeaseHolder& holder : holders) {
        std::string names;
        for (const CodeName& name : holder.names)
            names.append(names.empty() ? "" : " ").append(formatCodeName(name));
        // A kiosk names itself: its name may hold anything, as a damaged line may.
        rows.push_back(
            {printableBytes(holder.kiosk), holder.name.empty() ? "-" : printableBytes(holder.name),
             holder.heardSecondsAgo < 0
                 ? "never heard of"
                 : std::to_string(static_cast<long long>(holder.heardSecondsAgo)) + " s ago",
             names});
    }
    size_t widths[3] = {};
    for (const auto& row : rows)
        for (size_t column = 0; column < 3; ++column)
            widths[column] = std::max(widths[column], row[column].size());
    std::string out;
    for (const auto& row : rows) {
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

int retireKiosk(const std::string& setting, const char* from, const std::string& kiosk) {
    if (!namesDatabase(setting, from))
        return 1;
    Retirement retirement;
    std::string failure;
    if (!retirePgKiosk(setting.c_str(), kiosk, retirement, failure)) {
        fprintf(stderr, "%s: %s: %s\n", kToolName, from, failure.c_str());
        return 1;
    }
    const KioskSeen& seen = retirement.kiosk;
    switch (retirement.outcome) {
    case RetireOutcome::NoSuchKiosk:
        fprintf(stderr,
                "%s: %s: no kiosk goes by the identity or name \"%s\" (the organiser's page "
                "and --leases list them)\n",
                kToolName, from, printableBytes(kiosk).c_str());
        return 1;
    case RetireOutcome::StillHeard:
        fprintf(stderr,
                "%s: %s: %s, kiosk %s, may still be playing: stop it, and retire it once it "
                "has been quiet for a minute\n",
                kToolName, from, heardText(seen).c_str(), printableBytes(seen.id).c_str());
        return 1;
    case RetireOutcome::Retired:
        break;
    }
    const int count = retirement.givenBack;
    printf("retired %s, kiosk %s: gave back %d code name%s; its moves and conflicts stay in the "
           "teams' stories\n",
           heardText(seen).c_str(), printableBytes(seen.id).c_str(), count, count == 1 ? "" : "s");
    return fflush(stdout) == 0 ? 0 : 1;
}
