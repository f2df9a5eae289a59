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
const std::string kCreateSql =
    "CREATE TABLE teams ("
    " id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,"
    " reserved integer NOT NULL,"
    " word_index integer NOT NULL,"
    " suffix integer NOT NULL,"
    " task_index integer NOT NULL,"
    " task_counter integer NOT NULL DEFAULT 1,"
    " damaged_line bytea);"
    "CREATE INDEX teams_by_name ON teams (suffix, word_index, id);"
    "CREATE TABLE teams_meta ("
    " only_row boolean PRIMARY KEY DEFAULT true CHECK (only_row),"
    " schema_version integer NOT NULL,"
    " first_free bigint NOT NULL);"
    "INSERT INTO teams_meta (schema_version, first_free) VALUES (" +
    std::to_string(kSchemaVersion) +
    ", 0);"
    "COMMENT ON TABLE teams IS 'TOVAQUILL GAME teams, one row per team in creation order'";

const std::vector<std::pair<std::string, std::string>> kTeamColumns = {
    {"damaged_line", "bytea"},   {"id", "bigint"},
    {"reserved", "integer"},     {"suffix", "integer"},
    {"task_counter", "integer"}, {"task_index", "integer"},
    {"word_index", "integer"},
};

bool teamsTableHasOurShape(PgLink& link, bool& ok) {
    PgResult columns = pgRun(link, "SELECT attname::text, format_type(atttypid, atttypmod)"
                                   " FROM pg_attribute WHERE attrelid = 'teams'::regclass"
                                   " AND attnum > 0 AND NOT attisdropped ORDER BY attname");
    if (!columns)
        return false;
    std::vector<std::pair<std::string, std::string>> found;
    found.reserve(static_cast<size_t>(PQntuples(columns.get())));
    for (int row = 0; row < PQntuples(columns.get()); ++row)
        found.emplace_back(PQgetvalue(columns.get(), row, 0), PQgetvalue(columns.get(), row, 1));
    ok = found == kTeamColumns;
    return true;
}

// The checks every reader makes of tables that are there: version, then
// shape. False with `failure` set; `missing` tells tables that are not there
// yet from tables that are wrong.
bool checkTables(PgLink& link, std::string& failure, bool& missing) {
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
    PgResult version = pgRun(link, "SELECT schema_version, first_free FROM teams_meta");
    if (!version || PQntuples(version.get()) != 1) {
        failure = "the table \"teams_meta\" is not the game's: " +
                  (version ? std::string("it does not hold one row") : link.lastError);
        return false;
    }
    const long recorded = std::strtol(PQgetvalue(version.get(), 0, 0), nullptr, 10);
    if (recorded > kSchemaVersion) {
        failure = "the teams tables have schema version " + std::to_string(recorded) +
                  ", newer than this game's " + std::to_string(kSchemaVersion) +
                  "; update the game on this kiosk";
        return false;
    }
    bool ours = false;
    if (!teamsTableHasOurShape(link, ours)) {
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
        if (checkTables(link, failure, missing))
            return true;
        if (!missing)
            return false;
        failure.clear();
        return pgDo(link, kCreateSql.c_str());
    });
    if (!done && failure.empty())
        failure = "cannot check or make the teams tables: " + link.lastError;
    return done;
}

bool checkPgSchema(PgLink& link, std::string& failure) {
    bool missing = false;
    return checkTables(link, failure, missing);
}
