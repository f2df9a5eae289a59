// The organiser's page reads a database here: counts, the first teams of each
// section, the latest to finish, to conflict and to move, and the kiosks, in
// one read-only snapshot.
// The server counts and picks, so 100,000 teams never cross the wire. It
// needs no more than SELECT on the game's tables.
#include "tasks/teams_view.h"
#include "teams/pg_conflicts.h"
#include "teams/pg_link.h"
#include "teams/pg_retire.h"
#include "teams/pg_rows.h"
#include "teams/pg_schema.h"

#include <cstdlib>
#include <cstring>

namespace {

uint64_t bigEndian(const char* bytes) {
    uint64_t value = 0;
    for (int i = 0; i < 8; ++i)
        value = value << 8 | static_cast<unsigned char>(bytes[i]);
    return value;
}

bool readCounts(PgLink& link, TeamsView& view) {
    PgResult counts = pgRun(link, "SELECT task_index, damaged_line IS NOT NULL, count(*)"
                                  " FROM teams GROUP BY 1, 2");
    if (!counts)
        return false;
    for (int row = 0; row < PQntuples(counts.get()); ++row) {
        const auto task =
            static_cast<int32_t>(std::strtol(PQgetvalue(counts.get(), row, 0), nullptr, 10));
        const auto count =
            static_cast<size_t>(std::strtoull(PQgetvalue(counts.get(), row, 2), nullptr, 10));
        const TaskChain* chain = chainOf(task);
        if (PQgetvalue(counts.get(), row, 1)[0] == 't')
            view.damagedCount += count;
        else if (chain != nullptr) {
            view.inPlayCount[chain - TaskChains] += count;
            view.inPlayByTask[task] += count;
        } else
            view.finishedCount += count; // -1, as the loader has every other index
    }
    view.counted = true;
    return true;
}

// Appends the teams of a binary result of TEAM_COLUMNS (and, when `timed`,
// how many seconds ago each finished, as a bigint after them).
void appendTeams(const PGresult* rows, bool timed, TeamsView& view) {
    for (int row = 0; row < PQntuples(rows); ++row) {
        int64_t id = 0;
        view.teams.push_back(teamFromRow(rows, row, id));
        view.teams.back().storeKey = id;
        if (!timed)
            continue;
        double ago = -1;
        if (!PQgetisnull(rows, row, 7))
            ago = static_cast<double>(static_cast<int64_t>(bigEndian(PQgetvalue(rows, row, 7))));
        view.latestFinished.push_back({view.teams.size() - 1, ago});
    }
}

bool readListed(PgLink& link, const std::string& where, const std::string& order, bool timed,
                size_t listLength, TeamsView& view) {
    const std::string sql = "SELECT " TEAM_COLUMNS +
                            std::string(timed ? ", floor(extract(epoch FROM now() -"
                                                " finished_at))::bigint"
                                              : "") +
                            " FROM teams WHERE " + where + " ORDER BY " + order + " LIMIT " +
                            std::to_string(listLength);
    PgResult rows = pgRun(link, sql.c_str(), {}, /*binary=*/true);
    if (!rows)
        return false;
    appendTeams(rows.get(), timed, view);
    return true;
}

// Version 2 keeps kiosks by name and no merges: the same columns, empty;
// before version 5 a merge told no names taken and nothing set aside. A
// retired kiosk is left out until it is heard of again.
bool readKiosks(PgLink& link, int version, TeamsView& view) {
    const std::string listed = version >= kRetiredKiosksSince
                                   ? " WHERE retired_at IS NULL OR last_heard > retired_at"
                                   : "";
    const std::string sql =
        version >= 3
            ? "SELECT id, name, extract(epoch FROM now() - last_heard)::float8,"
              " merged_at IS NOT NULL, coalesce(extract(epoch FROM now() - merged_at)::float8, 0),"
              " merged_welcomes, merged_moves, merged_conflicts, " +
                  std::string(version >= 5 ? "merged_taken, merged_aside" : "0, 0") +
                  " FROM kiosks" + listed + " ORDER BY name, id"
            : "SELECT '', name, extract(epoch FROM now() - last_heard)::float8, false, 0,"
              " 0, 0, 0, 0, 0 FROM kiosks ORDER BY name";
    PgResult kiosks = pgRun(link, sql.c_str());
    if (!kiosks)
        return false;
    const PGresult* rows = kiosks.get();
    for (int row = 0; row < PQntuples(rows); ++row) {
        KioskHeard kiosk;
        kiosk.id = PQgetvalue(rows, row, 0);
        kiosk.name = PQgetvalue(rows, row, 1);
        kiosk.secondsAgo = std::strtod(PQgetvalue(rows, row, 2), nullptr);
        kiosk.merged = PQgetvalue(rows, row, 3)[0] == 't';
        kiosk.mergedSecondsAgo = std::strtod(PQgetvalue(rows, row, 4), nullptr);
        kiosk.mergedWelcomes = std::atoi(PQgetvalue(rows, row, 5));
        kiosk.mergedMoves = std::atoi(PQgetvalue(rows, row, 6));
        kiosk.mergedConflicts = std::atoi(PQgetvalue(rows, row, 7));
        kiosk.mergedTaken = std::atoi(PQgetvalue(rows, row, 8));
        kiosk.mergedAside = std::atoi(PQgetvalue(rows, row, 9));
        view.kiosks.push_back(kiosk);
    }
    view.kiosksKnown = true;
    return true;
}

// The projector's hall: a finished team's name shows only while no team in
// play carries it too, since whoever reads it could log in as that team.
bool readOpenHall(PgLink& link, size_t listLength, bool timed, TeamsView& view) {
    const std::string sql =
        "SELECT word_index, suffix, " +
        std::string(timed ? "coalesce(floor(extract(epoch FROM now() - finished_at)), -1)::float8"
                          : "-1::float8") +
        " FROM teams f WHERE damaged_line IS NULL AND task_index = -1 AND NOT EXISTS"
        " (SELECT 1 FROM teams p WHERE p.suffix = f.suffix AND p.word_index = f.word_index"
        " AND p.task_index <> -1 AND p.damaged_line IS NULL) ORDER BY " +
        (timed ? "finished_at DESC NULLS LAST, id" : "id") + " LIMIT " + std::to_string(listLength);
    PgResult rows = pgRun(link, sql.c_str());
    if (!rows)
        return false;
    for (int row = 0; row < PQntuples(rows.get()); ++row) {
        FinishedName finished;
        finished.name = CodeName{std::atoi(PQgetvalue(rows.get(), row, 0)),
                                 std::atoi(PQgetvalue(rows.get(), row, 1))};
        finished.secondsAgo = std::strtod(PQgetvalue(rows.get(), row, 2), nullptr);
        view.openHall.push_back(finished);
    }
    return true;
}

// The latest written, by the primary key: no table scan however long the
// event. A team taken back since keeps its moves but no name. A role
// granted SELECT before the tables kept moves, and not since, reads the rest.
bool readMoves(PgLink& link, size_t listLength, TeamsView& view) {
    PgResult allowed = pgRun(link, "SELECT has_table_privilege('moves', 'SELECT')");
    if (!allowed)
        return false;
    if (PQgetvalue(allowed.get(), 0, 0)[0] != 't')
        return true;
    const std::string sql =
        "SELECT t.id IS NOT NULL, coalesce(t.word_index, 0), coalesce(t.suffix, 0), m.kiosk_name,"
        " m.welcome, m.from_task, m.to_task, extract(epoch FROM now() - m.confirmed_at)::float8"
        " FROM moves m LEFT JOIN teams t ON t.id = m.team ORDER BY m.id DESC LIMIT " +
        std::to_string(listLength);
    PgResult rows = pgRun(link, sql.c_str());
    if (!rows)
        return false;
    const PGresult* r = rows.get();
    for (int row = 0; row < PQntuples(r); ++row) {
        MoveSeen move;
        move.named = PQgetvalue(r, row, 0)[0] == 't';
        move.name = CodeName{std::atoi(PQgetvalue(r, row, 1)), std::atoi(PQgetvalue(r, row, 2))};
        move.kioskName = PQgetvalue(r, row, 3);
        move.welcome = PQgetvalue(r, row, 4)[0] == 't';
        move.fromTask = std::atoi(PQgetvalue(r, row, 5));
        move.toTask = std::atoi(PQgetvalue(r, row, 6));
        move.secondsAgo = std::strtod(PQgetvalue(r, row, 7), nullptr);
        view.moves.push_back(move);
    }
    view.movesKnown = true;
    return true;
}

bool readSections(PgLink& link, size_t listLength, int version, TeamsView& view) {
    if (!readCounts(link, view))
        return false;
    for (int chain = 0; chain < kChainCount; ++chain) {
        if (view.inPlayCount[chain] == 0)
            continue;
        const TaskChain& bounds = TaskChains[chain];
        if (!readListed(link,
                        "damaged_line IS NULL AND task_index BETWEEN " +
                            std::to_string(bounds.first) + " AND " +
                            std::to_string(bounds.first + bounds.length - 1),
                        "id", false, listLength, view))
            return false;
    }
    if (view.damagedCount > 0 &&
        !readListed(link, "damaged_line IS NOT NULL", "id", false, listLength, view))
        return false;
    view.finishTimesKnown = version >= 2;
    if (view.finishedCount > 0 &&
        !readListed(link, "damaged_line IS NULL AND task_index = -1",
                    view.finishTimesKnown ? "finished_at DESC NULLS LAST, id" : "id",
                    view.finishTimesKnown, listLength, view))
        return false;
    if (view.finishedCount > 0 && !readOpenHall(link, listLength, view.finishTimesKnown, view))
        return false;
    return (version < 2 || readKiosks(link, version, view)) &&
           pgReadConflicts(link, version, /*latestFirst=*/true, listLength, view.conflicts) &&
           (version < 3 || readMoves(link, listLength, view));
}

} // namespace

bool readTeamsView(const char* conninfo, size_t listLength, TeamsView& view, std::string& failure) {
    view = TeamsView{};
    view.fromDatabase = true;
    return pgReadSnapshot(conninfo, "the teams", failure, [&](PgLink& link, int version) {
        return readSections(link, listLength, version, view);
    });
}
