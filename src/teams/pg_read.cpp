// Every team of a database for the operator's tools, read without changing
// anything: no tables made, every statement read-only.
#include "teams/pg_link.h"
#include "teams/pg_rows.h"
#include "teams/pg_schema.h"
#include "teams/postgres_store.h"

bool readTeamsFromDatabase(const char* conninfo, std::vector<Team>& teams, std::string& failure) {
    teams.clear();
    return pgReadSnapshot(conninfo, "the teams", failure, [&](PgLink& link, int) {
        PgResult rows = pgAllTeams(link);
        if (!rows)
            return false;
        const int count = PQntuples(rows.get());
        teams.reserve(static_cast<size_t>(count));
        for (int row = 0; row < count; ++row) {
            int64_t id = 0;
            teams.push_back(teamFromRow(rows.get(), row, id));
        }
        return true;
    });
}
