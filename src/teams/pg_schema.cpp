#include "teams/pg_schema.h"

#include <algorithm>
#include <cstdlib>
#include <utility>
#include <vector>

namespace {

// One row per team in creation order: the identity column is that order, so
// the first team carrying a name is the one with the lowest id. A damaged
// save-file line keeps its raw bytes and the numbers read from it.
// first_free: every code name before this place in naming order (suffix *
// 200 + word) is taken; names are never freed, so it only moves forward.
// finished_at: when the team's last task was confirmed (written to the
// database), for the organiser's page. kiosks: when each kiosk was last
// heard of, by its name.
const std::string kCreateSql =
    "CREATE TABLE teams ("
    " id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,"
    " reserved integer NOT NULL,"
    " word_index integer NOT NULL,"
    " suffix integer NOT NULL,"
    " task_index integer NOT NULL,"
    " task_counter integer NOT NULL DEFAULT 1,"
    " damaged_line bytea,"
    " finished_at timestamptz);"
    "CREATE INDEX teams_by_name ON teams (suffix, word_index, id);"
    "CREATE TABLE teams_meta ("
    " only_row boolean PRIMARY KEY DEFAULT true CHECK (only_row),"
    " schema_version integer NOT NULL,"
    " first_free bigint NOT NULL);"
    "INSERT INTO teams_meta (schema_version, first_free) VALUES (" +
    std::to_string(kSchemaVersion) +
    ", 0);"
    "CREATE TABLE kiosks (name text PRIMARY KEY, last_heard timestamptz NOT NULL);"
    "COMMENT ON TABLE teams IS 'TOVAQUILL GAME teams, one row per team in creation order'";

// From the version before, by a kiosk that starts: the tables of a running
// older kiosk keep working, which only never writes finished_at.
const std::string kUpgradeSql =
    "ALTER TABLE teams ADD COLUMN finished_at timestamptz;"
    "CREATE TABLE kiosks (name text PRIMARY KEY, last_heard timestamptz NOT NULL);"
    "UPDATE teams_meta SET schema_version = " +
    std::to_string(kSchemaVersion);

using Columns = std::vector<std::pair<std::string, std::string>>;

// By name, as the check reads them: version 1's, and the current.
const Columns kTeamColumnsV1 = {
    {"damaged_line", "bytea"},   {"id", "bigint"},
    {"reserved", "integer"},     {"suffix", "integer"},
    {"task_counter", "integer"}, {"task_index", "integer"},
    {"word_index", "integer"},
};
const Columns kTeamColumns = {
    {"damaged_line", "bytea"}, {"finished_at", "timestamp with time zone"},
    {"id", "bigint"},          {"reserved", "integer"},
    {"suffix", "integer"},     {"task_counter", "integer"},
    {"task_index", "integer"}, {"word_index", "integer"},
};

bool teamsTableHasOurShape(PgLink& link, int version, bool& ok) {
    PgResult columns = pgRun(link, "SELECT attname::text, format_type(atttypid, atttypmod)"
                                   " FROM pg_attribute WHERE attrelid = 'teams'::regclass"
                                   " AND attnum > 0 AND NOT attisdropped ORDER BY attname");
    if (!columns)
        return false;
    std::vector<std::pair<std::string, std::string>> found;
    found.reserve(static_cast<size_t>(PQntuples(columns.get())));
    for (int row = 0; row < PQntuples(columns.get()); ++row)
        found.emplace_back(PQgetvalue(columns.get(), row, 0), PQgetvalue(columns.get(), row, 1));
    ok = found == (version < kSchemaVersion ? kTeamColumnsV1 : kTeamColumns);
    return true;
}

// The checks every reader makes of tables that are there: version, then
// shape. False with `failure` set; `missing` tells tables that are not there
// yet from tables that are wrong.
bool checkTables(PgLink& link, std::string& failure, bool& missing, int& version) {
    missing = false;
    PgResult present = pgRun(link, "SELECT to_regclass('teams') IS NOT NULL,"
                                   " to_regclass('teams_meta') IS NOT NULL");
    if (!present) {
        failure = "cannot check the teams tables: " + link.lastError;
        return false;
    }
    const bool hasTeams = PQgetvalue(present.get(), 0, 0)[0] == 't';
    const bool hasMeta = PQgetvalue(present.get(), 0, 1)[0] == 't';
    if (hasTeams && !hasMeta) {
        failure = "the database has a table \"teams\" that the game did not make (no "
                  "\"teams_meta\" beside it); use another database or schema";
        return false;
    }
    if (!hasMeta) {
        missing = true;
        failure = "the database has no teams tables (no kiosk has used it yet)";
        return false;
    }
    PgResult meta = pgRun(link, "SELECT schema_version, first_free FROM teams_meta");
    if (!meta || PQntuples(meta.get()) != 1) {
        failure = "the table \"teams_meta\" is not the game's: " +
                  (meta ? std::string("it does not hold one row") : link.lastError);
        return false;
    }
    const long recorded = std::strtol(PQgetvalue(meta.get(), 0, 0), nullptr, 10);
    if (recorded > kSchemaVersion) {
        failure = "the teams tables have schema version " + std::to_string(recorded) +
                  ", newer than this game's " + std::to_string(kSchemaVersion) +
                  "; update the game on this kiosk";
        return false;
    }
    version = static_cast<int>(recorded);
    bool ours = false;
    if (!teamsTableHasOurShape(link, version, ours)) {
        failure = "cannot check the table \"teams\": " + link.lastError;
        return false;
    }
    if (!ours) {
        failure = "the table \"teams\" has other columns than the game's; use another "
                  "database or schema";
        return false;
    }
    return true;
}

} // namespace

std::string pgLockSql(int lock) {
    return "SELECT pg_advisory_xact_lock(" + std::to_string(kLockClass) + ", " +
           std::to_string(lock) + ")";
}

bool preparePgSchema(PgLink& link, std::string& failure) {
    const bool done = pgTransaction(link, [&] {
        failure.clear();
        if (!pgDo(link, pgLockSql(kSchemaLock).c_str()))
            return false;
        bool missing = false;
        int version = 0;
        if (checkTables(link, failure, missing, version))
            return version == kSchemaVersion || pgDo(link, kUpgradeSql.c_str());
        if (!missing)
            return false;
        failure.clear();
        return pgDo(link, kCreateSql.c_str());
    });
    if (!done && failure.empty())
        failure = "cannot check or make the teams tables: " + link.lastError;
    return done;
}

bool checkPgSchema(PgLink& link, std::string& failure, int* version) {
    bool missing = false;
    int found = 0;
    const bool ok = checkTables(link, failure, missing, found);
    if (version != nullptr)
        *version = found;
    return ok;
}
