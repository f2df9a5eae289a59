#include "teams/pg_schema.h"

#include "teams/code_words.h"

#include <algorithm>
#include <cstdlib>
#include <utility>
#include <vector>

namespace {

// One row per team in creation order: the identity column is that order, so
// the first team carrying a name is the one with the lowest id. A damaged
// save-file line keeps its raw bytes and the numbers read from it.
// first_free: every code name before this place in naming order (suffix *
// 200 + word) is taken or leased; it moves back only when leases are given
// back. finished_at: when the team's last task was confirmed (written to the
// database), for the organiser's page. change: the transaction that last
// wrote the row, set by the trigger whoever writes, so a kiosk's copy catches
// up from the oldest transaction still running when it last looked. event:
// names this database to the kiosks' journals and copies, which must never
// be applied to another. kiosks: each kiosk by the identity it made at its
// first start, when it was last heard of, the last journal entry of it that
// was applied, and what it merged when it last came back. leases: code names
// held for a kiosk's welcomes while it cannot reach the database; no team
// yet. conflicts: moves confirmed from a stale copy that the database had
// gone past. welcomes: the team each kiosk's last welcome made, by the
// kiosk's token for it, so a welcome whose answer was lost on the way can
// be found and taken back. moves: each team's story, every welcome and move
// written, with the kiosk and when its players saw it (teams made before,
// or imported, have none). teams_gone: teams taken back (a welcome made
// after its kiosk gave up on it), for the copies. teams_tasks
// (teams/pg_tasks.h): the kiosks' tasks, by fingerprint and as their file.
const std::string kTeamsSql =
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
    "INSERT INTO teams_meta (schema_version, first_free) VALUES (1, 0);"
    "COMMENT ON TABLE teams IS 'TOVAQUILL GAME teams, one row per team in creation order';";

// Each step takes the tables from the version before; a new database takes
// them all. Tables are changed in place, never made anew, so what was
// granted on them stays. The tables of a running older kiosk keep working:
// it never writes finished_at, its heartbeats fail (silently), and the
// trigger keeps the copies fresh of its moves.
const std::string kToVersion2 =
    "ALTER TABLE teams ADD COLUMN finished_at timestamptz;"
    "CREATE TABLE kiosks (name text PRIMARY KEY, last_heard timestamptz NOT NULL);";

const std::string kToVersion3 =
    "ALTER TABLE teams ADD COLUMN change bigint NOT NULL DEFAULT 0;"
    "CREATE INDEX teams_by_change ON teams (change);"
    "CREATE OR REPLACE FUNCTION tovaquill_team_changed() RETURNS trigger LANGUAGE plpgsql AS"
    " $$BEGIN NEW.change := pg_current_xact_id()::text::bigint; RETURN NEW; END$$;"
    "CREATE TRIGGER teams_changed BEFORE INSERT OR UPDATE ON teams"
    " FOR EACH ROW EXECUTE FUNCTION tovaquill_team_changed();"
    "ALTER TABLE teams_meta ADD COLUMN event text NOT NULL DEFAULT gen_random_uuid()::text;"
    "ALTER TABLE kiosks ADD COLUMN id text;"
    "UPDATE kiosks SET id = 'name:' || name;"
    "ALTER TABLE kiosks DROP CONSTRAINT kiosks_pkey, ALTER COLUMN id SET NOT NULL,"
    " ADD PRIMARY KEY (id), ADD COLUMN applied bigint NOT NULL DEFAULT 0,"
    " ADD COLUMN merged_at timestamptz,"
    " ADD COLUMN merged_welcomes integer NOT NULL DEFAULT 0,"
    " ADD COLUMN merged_moves integer NOT NULL DEFAULT 0,"
    " ADD COLUMN merged_conflicts integer NOT NULL DEFAULT 0;"
    "CREATE TABLE leases (suffix integer NOT NULL, word_index integer NOT NULL,"
    " kiosk text NOT NULL, leased_at timestamptz NOT NULL DEFAULT now(),"
    " PRIMARY KEY (suffix, word_index));"
    "CREATE INDEX leases_by_kiosk ON leases (kiosk);"
    "CREATE TABLE conflicts (id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,"
    " kiosk text NOT NULL, kiosk_name text NOT NULL, word_index integer NOT NULL,"
    " suffix integer NOT NULL, welcome boolean NOT NULL, from_task integer NOT NULL,"
    " to_task integer NOT NULL, found_task integer, confirmed_at timestamptz NOT NULL,"
    " merged_at timestamptz NOT NULL DEFAULT now());"
    "CREATE INDEX conflicts_by_time ON conflicts (confirmed_at);"
    "CREATE TABLE welcomes (kiosk text PRIMARY KEY, token bigint NOT NULL,"
    " team bigint NOT NULL);"
    "CREATE TABLE moves (id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,"
    " team bigint NOT NULL, kiosk text NOT NULL, kiosk_name text NOT NULL,"
    " welcome boolean NOT NULL, from_task integer NOT NULL, to_task integer NOT NULL,"
    " confirmed_at timestamptz NOT NULL, written_at timestamptz NOT NULL DEFAULT now());"
    "CREATE INDEX moves_by_team ON moves (team, id);"
    "CREATE TABLE teams_gone (id bigint PRIMARY KEY,"
    " change bigint NOT NULL DEFAULT pg_current_xact_id()::text::bigint);"
    // Whoever could read the teams (the organiser's read-only role) reads
    // the new tables too, or the page it runs would fail after the upgrade.
    "DO $$DECLARE reader record; BEGIN FOR reader IN SELECT DISTINCT grantee FROM"
    " information_schema.role_table_grants WHERE table_schema = current_schema() AND"
    " table_name = 'teams' AND privilege_type = 'SELECT' AND grantee <> current_user LOOP"
    " EXECUTE format('GRANT SELECT ON leases, conflicts, moves, teams_gone TO %I',"
    " reader.grantee);"
    " END LOOP; END$$;";

// Until version 4 the tasks agreement made its table by itself, and kept no
// text: the next kiosk whose fingerprint agrees brings it. Readers of the
// teams read it too, so they name teams in the event's words.
const std::string kToVersion4 =
    "CREATE TABLE IF NOT EXISTS teams_tasks (fingerprint text NOT NULL);"
    "ALTER TABLE teams_tasks ADD COLUMN IF NOT EXISTS tasks text;"
    "DO $$DECLARE reader record; BEGIN FOR reader IN SELECT DISTINCT grantee FROM"
    " information_schema.role_table_grants WHERE table_schema = current_schema() AND"
    " table_name = 'teams' AND privilege_type = 'SELECT' AND grantee <> current_user LOOP"
    " EXECUTE format('GRANT SELECT ON teams_tasks TO %I', reader.grantee);"
    " END LOOP; END$$;";

// A merge tells welcomes whose name was taken from moves made from an
// out-of-date copy, and counts what it set aside.
const std::string kToVersion5 =
    "ALTER TABLE kiosks ADD COLUMN merged_taken integer NOT NULL DEFAULT 0,"
    " ADD COLUMN merged_aside integer NOT NULL DEFAULT 0;";

// A kiosk retired by the organiser (tovaquill-teams --retire) leaves the
// page's list until it is heard of again. Readers of the teams may read the
// row counters too, or pg_dump could not back the tables up as them.
const std::string kToVersion6 =
    "ALTER TABLE kiosks ADD COLUMN IF NOT EXISTS retired_at timestamptz;"
    "DO $$DECLARE reader record; BEGIN FOR reader IN SELECT DISTINCT grantee FROM"
    " information_schema.role_table_grants WHERE table_schema = current_schema() AND"
    " table_name = 'teams' AND privilege_type = 'SELECT' AND grantee <> current_user LOOP"
    " EXECUTE format('GRANT SELECT ON SEQUENCE %s, %s, %s TO %I',"
    " pg_get_serial_sequence('teams', 'id'), pg_get_serial_sequence('conflicts', 'id'),"
    " pg_get_serial_sequence('moves', 'id'), reader.grantee);"
    " END LOOP; END$$;";

// The steps after version 1, in order: kUpgrades[n - 1] takes version n to n + 1.
const std::string* const kUpgrades[] = {&kToVersion2, &kToVersion3, &kToVersion4, &kToVersion5,
                                        &kToVersion6};
static_assert(sizeof kUpgrades / sizeof kUpgrades[0] == kSchemaVersion - 1,
              "one upgrade step for every schema version after the first");

// The steps from `version` to this game's, and the version recorded.
std::string upgradeSql(int version) {
    std::string sql;
    for (int step = version; step < kSchemaVersion; ++step)
        sql += *kUpgrades[step - 1];
    return sql + "UPDATE teams_meta SET schema_version = " + std::to_string(kSchemaVersion);
}

using Columns = std::vector<std::pair<std::string, std::string>>;

// By name, as the check reads them, for each version.
const Columns kTeamColumnsV1 = {
    {"damaged_line", "bytea"},   {"id", "bigint"},
    {"reserved", "integer"},     {"suffix", "integer"},
    {"task_counter", "integer"}, {"task_index", "integer"},
    {"word_index", "integer"},
};
const Columns kTeamColumnsV2 = {
    {"damaged_line", "bytea"}, {"finished_at", "timestamp with time zone"},
    {"id", "bigint"},          {"reserved", "integer"},
    {"suffix", "integer"},     {"task_counter", "integer"},
    {"task_index", "integer"}, {"word_index", "integer"},
};
const Columns kTeamColumnsV3 = {
    {"change", "bigint"},
    {"damaged_line", "bytea"},
    {"finished_at", "timestamp with time zone"},
    {"id", "bigint"},
    {"reserved", "integer"},
    {"suffix", "integer"},
    {"task_counter", "integer"},
    {"task_index", "integer"},
    {"word_index", "integer"},
};
// Versions 4 to 6 left the teams table as it was.
const Columns* const kTeamColumns[] = {&kTeamColumnsV1, &kTeamColumnsV2, &kTeamColumnsV3,
                                       &kTeamColumnsV3, &kTeamColumnsV3, &kTeamColumnsV3};
static_assert(sizeof kTeamColumns / sizeof kTeamColumns[0] == kSchemaVersion,
              "the teams table's columns for every schema version");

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
    ok = version >= 1 && found == *kTeamColumns[version - 1];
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

// What a kiosk of this version relies on beside the teams table, by table:
// each column with its type. Other columns may be there.
struct KioskTable {
    const char* table;
    Columns columns;
};
const KioskTable kKioskTables[] = {
    {"teams_meta", {{"event", "text"}, {"first_free", "bigint"}, {"schema_version", "integer"}}},
    {"kiosks",
     {{"applied", "bigint"},
      {"id", "text"},
      {"last_heard", "timestamp with time zone"},
      {"merged_aside", "integer"},
      {"merged_at", "timestamp with time zone"},
      {"merged_conflicts", "integer"},
      {"merged_moves", "integer"},
      {"merged_taken", "integer"},
      {"merged_welcomes", "integer"},
      {"name", "text"}}},
    {"leases",
     {{"kiosk", "text"},
      {"leased_at", "timestamp with time zone"},
      {"suffix", "integer"},
      {"word_index", "integer"}}},
    {"conflicts",
     {{"confirmed_at", "timestamp with time zone"},
      {"found_task", "integer"},
      {"from_task", "integer"},
      {"kiosk", "text"},
      {"kiosk_name", "text"},
      {"suffix", "integer"},
      {"to_task", "integer"},
      {"welcome", "boolean"},
      {"word_index", "integer"}}},
    {"welcomes", {{"kiosk", "text"}, {"team", "bigint"}, {"token", "bigint"}}},
    {"moves",
     {{"confirmed_at", "timestamp with time zone"},
      {"from_task", "integer"},
      {"kiosk", "text"},
      {"kiosk_name", "text"},
      {"team", "bigint"},
      {"to_task", "integer"},
      {"welcome", "boolean"}}},
    {"teams_gone", {{"change", "bigint"}, {"id", "bigint"}}},
    {"teams_tasks", {{"fingerprint", "text"}, {"tasks", "text"}}},
};

// Every table, column and trigger a kiosk relies on, there as the game made
// it: a kiosk on tables changed by hand would fail at every write and play
// "offline" for ever. False with `failure` naming the first one wrong.
bool kioskTablesAreOurs(PgLink& link, std::string& failure) {
    std::string tables;
    for (const KioskTable& table : kKioskTables)
        tables += std::string(tables.empty() ? "" : ",") + table.table;
    PgResult columns =
        pgRun(link,
              "SELECT c.relname::text, a.attname::text, format_type(a.atttypid, a.atttypmod)"
              " FROM pg_attribute a JOIN pg_class c ON c.oid = a.attrelid"
              " WHERE c.oid IN (SELECT to_regclass(t) FROM unnest(string_to_array($1, ',')) t)"
              " AND a.attnum > 0 AND NOT a.attisdropped",
              {tables.c_str()});
    PgResult trigger = columns ? pgRun(link, "SELECT count(*) FROM pg_trigger WHERE tgrelid ="
                                             " 'teams'::regclass AND tgname = 'teams_changed'"
                                             " AND tgenabled IN ('O', 'A')")
                               : nullptr;
    if (!columns || !trigger) {
        failure = "cannot check the teams tables: " + link.lastError;
        return false;
    }
    std::vector<std::pair<std::string, std::pair<std::string, std::string>>> found;
    found.reserve(static_cast<size_t>(PQntuples(columns.get())));
    for (int row = 0; row < PQntuples(columns.get()); ++row)
        found.push_back({PQgetvalue(columns.get(), row, 0),
                         {PQgetvalue(columns.get(), row, 1), PQgetvalue(columns.get(), row, 2)}});
    for (const KioskTable& table : kKioskTables) {
        for (const auto& column : table.columns) {
            if (std::find(found.begin(), found.end(),
                          std::make_pair(std::string(table.table), column)) != found.end())
                continue;
            failure = std::string("the table \"") + table.table + "\" has no column \"" +
                      column.first + "\" of type " + column.second +
                      ", as the game made it; use another database or schema";
            return false;
        }
    }
    if (std::atoi(PQgetvalue(trigger.get(), 0, 0)) != 1) {
        failure = "the table \"teams\" has lost its trigger \"teams_changed\", without which "
                  "the kiosks' copies miss changes; use another database or schema";
        return false;
    }
    return true;
}

} // namespace

std::string pgLockSql(int lock) {
    return "SELECT pg_advisory_xact_lock(" + std::to_string(kLockClass) + ", " +
           std::to_string(lock) + ")";
}

const std::string& pgFreeNameWalkSql() {
    static_assert(kCodeWordCount == 200, "the naming walk's SQL counts 200 words a suffix");
    static const std::string walk =
        "WITH RECURSIVE walk(place) AS ("
        " (SELECT first_free FROM teams_meta LIMIT 1)"
        " UNION ALL SELECT place + 1 FROM walk WHERE (SELECT true FROM teams"
        " WHERE suffix = (place / 200)::integer AND word_index = (place % 200)::integer"
        " LIMIT 1) OR (SELECT true FROM leases WHERE suffix = (place / 200)::integer"
        " AND word_index = (place % 200)::integer))";
    return walk;
}

bool preparePgSchema(PgLink& link, std::string& failure) {
    const bool done = pgTransaction(link, [&] {
        failure.clear();
        if (!pgDo(link, pgLockSql(kSchemaLock).c_str()))
            return false;
        bool missing = false;
        int version = 0;
        if (checkTables(link, failure, missing, version))
            return (version == kSchemaVersion || pgDo(link, upgradeSql(version).c_str())) &&
                   kioskTablesAreOurs(link, failure);
        if (!missing)
            return false;
        failure.clear();
        return pgDo(link, (kTeamsSql + upgradeSql(1)).c_str());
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

bool pgReadSnapshot(const char* conninfo, const char* what, std::string& failure,
                    const std::function<bool(PgLink& link, int version)>& body) {
    PgLink link;
    if (!pgOpen(link, conninfo, failure))
        return false;
    int version = 0;
    bool ok = pgDo(link, "SET default_transaction_read_only = on") &&
              pgDo(link, "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
    if (!ok)
        failure = "cannot read the teams database: " + link.lastError;
    ok = ok && checkPgSchema(link, failure, &version);
    if (ok && !body(link, version)) {
        if (failure.empty())
            failure = std::string("cannot read ") + what + ": " + link.lastError;
        ok = false;
    }
    if (link.conn != nullptr)
        pgDo(link, "ROLLBACK");
    pgClose(link);
    return ok;
}
