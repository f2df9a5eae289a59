// The organiser's page reads a database here: every team, the latest to
// finish and the kiosks, in one read-only snapshot. It needs no more than
// SELECT on the game's tables.
#include "teams/pg_link.h"
#include "teams/pg_rows.h"
#include "teams/pg_schema.h"
#include "teams/teams_view.h"

#include <algorithm>
#include <cstdlib>

namespace {

// Row ids grow in creation order, so the list is sorted by storeKey.
size_t placeOf(const std::vector<Team>& teams, int64_t id) {
    // An id that is not in the list gives the place of the next greater one, or the list's size:
    // among ids 3, 5 and 9, id 5 gives 1 and id 10 gives 3.
    const auto found =
        std::lower_bound(teams.begin(), teams.end(), id,
                         [](const Team& team, int64_t key) { return team.storeKey < key; });
    return static_cast<size_t>(found - teams.begin());
}

double secondsOf(const PGresult* result, int row, int column) {
    // PQgetvalue gives empty text for a null, which strtod would turn into 0 seconds, a time just
    // now; -1 keeps the two apart.
    return PQgetisnull(result, row, column) ? -1
                                            : std::strtod(PQgetvalue(result, row, column), nullptr);
}

// Needs view.teams filled and in id order, since each finished team is kept as a place in it. The
// view changes only once both queries have succeeded.
bool readTimes(PgLink& link, size_t listLength, TeamsView& view) {
    const std::string limit = std::to_string(listLength);
    // Descending order puts nulls first by default, so without NULLS LAST teams with no finish
    // time would fill the limit before the latest ones.
    PgResult finished = pgRun(link,
                              "SELECT id, extract(epoch FROM now() - finished_at)::float8"
                              " FROM teams WHERE task_index = -1 AND damaged_line IS NULL"
                              " ORDER BY finished_at DESC NULLS LAST, id LIMIT $1",
                              {limit.c_str()});
    PgResult kiosks = finished ? pgRun(link, "SELECT name, extract(epoch FROM now() -"
                                             " last_heard)::float8 FROM kiosks ORDER BY name")
                               : nullptr;
    if (!kiosks)
        return false;
    for (int row = 0; row < PQntuples(finished.get()); ++row) {
        const size_t place =
            placeOf(view.teams, std::strtoll(PQgetvalue(finished.get(), row, 0), nullptr, 10));
        if (place < view.teams.size())
            view.latestFinished.push_back({place, secondsOf(finished.get(), row, 1)});
    }
    for (int row = 0; row < PQntuples(kiosks.get()); ++row)
        view.kiosks.push_back({PQgetvalue(kiosks.get(), row, 0), secondsOf(kiosks.get(), row, 1)});
    view.finishTimesKnown = view.kiosksKnown = true;
    return true;
}

} // namespace

bool readTeamsView(const char* conninfo, size_t listLength, TeamsView& view, std::string& failure) {
    view = TeamsView{};
    view.fromDatabase = true;
    PgLink link;
    if (!pgOpen(link, conninfo, failure))
        return false;
    int version = 0;
    // Under REPEATABLE READ the later queries share one snapshot, so a team that finishes
    // meanwhile cannot appear finished in one and still playing in another. now() also stands
    // still, so all ages count from the same moment.
    bool ok = pgDo(link, "SET default_transaction_read_only = on") &&
              pgDo(link, "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
    if (!ok)
        failure = "cannot read the teams database: " + link.lastError;
    ok = ok && checkPgSchema(link, failure, &version);
    PgResult rows;
    if (ok) {
        rows = pgAllTeams(link);
        ok = rows != nullptr;
    }
    if (ok) {
        const int count = PQntuples(rows.get());
        view.teams.reserve(static_cast<size_t>(count));
        for (int row = 0; row < count; ++row) {
            int64_t id = 0;
            view.teams.push_back(teamFromRow(rows.get(), row, id));
            view.teams.back().storeKey = id;
        }
        rows.reset();
        // Below version 2 the times are not asked for, and the view keeps its defaults for them.
        ok = version < 2 || readTimes(link, listLength, view);
    }
    // Keeps a reason already set above, and takes lastError before the ROLLBACK runs on the same
    // link.
    if (!ok && failure.empty())
        failure = "cannot read the teams: " + link.lastError;
    if (link.conn != nullptr)
        pgDo(link, "ROLLBACK");
    pgClose(link);
    return ok;
}
