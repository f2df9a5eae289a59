/*
 * Fetches what a kiosk's copy needs to catch up: the event, a change mark, and the teams written
 * or removed since an earlier mark. The `next` of one pgChangedTeams call is meant as the `since`
 * of the following one.
 */
#include "teams/pg_follow.h"

#include "teams/pg_rows.h"

#include <cstdlib>

bool pgEvent(PgLink& link, std::string& event) {
    PgResult row = pgRun(link, "SELECT event FROM teams_meta");
    if (!row)
        return false;
    event = PQgetvalue(row.get(), 0, 0);
    return true;
}

bool pgChangeMark(PgLink& link, uint64_t& mark) {
    // The lowest transaction id still running. If 100 runs while 105 has committed, the mark is
    // 100: the next catch-up sees 105 again, but also 100 once it commits.
    PgResult row = pgRun(link, "SELECT pg_snapshot_xmin(pg_current_snapshot())::text");
    if (!row)
        return false;
    mark = std::strtoull(PQgetvalue(row.get(), 0, 0), nullptr, 10);
    return true;
}

CopiedTeam copiedTeamFromRow(const PGresult* rows, int row) {
    int64_t id = 0;
    const Team team = teamFromRow(rows, row, id);
    CopiedTeam copied;
    copied.id = id;
    copied.name = team.codeName;
    copied.taskIndex = team.taskIndex;
    copied.taskCounter = team.taskCounter;
    copied.damaged = team.damaged;
    return copied;
}

bool pgChangedTeams(PgLink& link, uint64_t since, std::vector<CopiedTeam>& changed,
                    std::vector<int64_t>& gone, uint64_t& next) {
    changed.clear();
    gone.clear();
    // Read before the rows: a transaction committing between the two queries has an id at or above
    // the mark and is met next time. A mark read afterwards could pass it by.
    if (!pgChangeMark(link, next))
        return false;
    const std::string from = std::to_string(since);
    PgResult rows = pgRun(link, "SELECT " TEAM_COLUMNS " FROM teams WHERE change >= $1 ORDER BY id",
                          {from.c_str()}, /*binary=*/true);
    if (!rows)
        return false;
    changed.reserve(static_cast<size_t>(PQntuples(rows.get())));
    for (int row = 0; row < PQntuples(rows.get()); ++row)
        changed.push_back(copiedTeamFromRow(rows.get(), row));
    PgResult taken = pgRun(link, "SELECT id FROM teams_gone WHERE change >= $1", {from.c_str()});
    if (!taken)
        return false;
    for (int row = 0; row < PQntuples(taken.get()); ++row)
        gone.push_back(std::strtoll(PQgetvalue(taken.get(), row, 0), nullptr, 10));
    return true;
}
