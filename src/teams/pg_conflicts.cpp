/*
 * Reads the conflicts table into a ConflictList. readConflicts opens a snapshot and asks
 * pgReadConflicts for every row, oldest first; a caller that already holds a link can call
 * pgReadConflicts itself with its own order and limit.
 */
#include "teams/pg_conflicts.h"

#include "teams/pg_link.h"
#include "teams/pg_schema.h"

#include <cstdlib>

namespace {

int32_t intAt(const PGresult* rows, int row, int column) {
    return static_cast<int32_t>(std::strtol(PQgetvalue(rows, row, column), nullptr, 10));
}

} // namespace

bool pgReadConflicts(PgLink& link, int version, bool latestFirst, size_t limit,
                     ConflictList& list) {
    // `known` turns true only after the last row, which tells a table without conflicts from a
    // schema before version 3, where the call succeeds with `known` still false.
    list = ConflictList{};
    if (version < 3)
        return true;
    PgResult count = pgRun(link, "SELECT count(*) FROM conflicts");
    if (!count)
        return false;
    // Counted apart from the rows because the limit may cut them: 50 conflicts with a limit of 10
    // give count 50 and 10 entries.
    list.count = static_cast<size_t>(std::strtoull(PQgetvalue(count.get(), 0, 0), nullptr, 10));
    const std::string order = latestFirst ? " DESC" : "";
    // The id settles the order of equal times. A null found_task arrives as 0, so only the flag
    // before it tells "no team" from task 0.
    const std::string sql =
        "SELECT word_index, suffix, kiosk, kiosk_name, welcome, from_task, to_task,"
        " found_task IS NOT NULL, coalesce(found_task, 0),"
        " floor(extract(epoch FROM confirmed_at))::bigint FROM conflicts ORDER BY confirmed_at" +
        order + ", id" + order + (limit > 0 ? " LIMIT " + std::to_string(limit) : "");
    PgResult rows = pgRun(link, sql.c_str());
    if (!rows)
        return false;
    const PGresult* r = rows.get();
    for (int row = 0; row < PQntuples(r); ++row) {
        Conflict conflict;
        conflict.name = CodeName{intAt(r, row, 0), intAt(r, row, 1)};
        conflict.kiosk = PQgetvalue(r, row, 2);
        conflict.kioskName = PQgetvalue(r, row, 3);
        // PostgreSQL's text form of a boolean is "t" or "f".
        conflict.welcome = PQgetvalue(r, row, 4)[0] == 't';
        conflict.fromTask = intAt(r, row, 5);
        conflict.toTask = intAt(r, row, 6);
        conflict.teamFound = PQgetvalue(r, row, 7)[0] == 't';
        conflict.foundTask = intAt(r, row, 8);
        conflict.confirmedAt = std::strtoll(PQgetvalue(r, row, 9), nullptr, 10);
        list.conflicts.push_back(conflict);
    }
    list.known = true;
    return true;
}

bool readConflicts(const char* conninfo, ConflictList& list, std::string& failure) {
    list = ConflictList{};
    return pgReadSnapshot(conninfo, "the conflicts", failure, [&](PgLink& link, int version) {
        return pgReadConflicts(link, version, false, 0, list);
    });
}
