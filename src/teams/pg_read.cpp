// Every team of a database for the operator's tools, read without changing
// anything: no tables made, every statement read-only.
#include "teams/pg_link.h"
#include "teams/pg_rows.h"
#include "teams/pg_schema.h"
#include "teams/postgres_store.h"

bool readTeamsFromDatabase(const char* conninfo, std::vector<Team>& teams, std::string& failure) {
    teams.clear();
    PgLink link;
    if (!pgOpen(link, conninfo, failure))
        return false;
    // One snapshot for the checks and the rows, so the report is of one moment
    // even while kiosks keep making teams.
    bool ok = pgDo(link, "SET default_transaction_read_only = on") &&
              pgDo(link, "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
    if (!ok)
        failure = "cannot read the teams database: " + link.lastError;
    ok = ok && checkPgSchema(link, failure);
    PgResult rows;
    if (ok) {
        rows = pgAllTeams(link);
        if (!rows) {
            failure = "cannot read the teams: " + link.lastError;
            ok = false;
        }
    }
    if (ok) {
        const int count = PQntuples(rows.get());
        teams.reserve(static_cast<size_t>(count));
        for (int row = 0; row < count; ++row) {
            int64_t id = 0;
            teams.push_back(teamFromRow(rows.get(), row, id));
        }
    }
    if (link.conn != nullptr)
        pgDo(link, "ROLLBACK");
    pgClose(link);
    return ok;
}
