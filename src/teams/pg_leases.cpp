#include "teams/pg_leases.h"

#include "teams/pg_retire.h"
#include "teams/pg_schema.h"

#include <cstdlib>

namespace {

// Leases one name, walking as a welcome does from the recorded hint over
// names that teams or leases hold. Prepared once per connection.
constexpr const char* kLeaseStatement = "tovaquill_lease_name";

const std::string& leaseSql() {
    // The highest place of the walk is the one leased: place 405 becomes suffix 2 and word index
    // 5, and the hint moves to 406. The hint's UPDATE runs although the final SELECT never reads
    // it, as PostgreSQL carries out every data-changing WITH part.
    static const std::string sql = pgFreeNameWalkSql() +
                                   ", free AS (SELECT max(place) AS place FROM walk),"
                                   " leased AS (INSERT INTO leases (suffix, word_index, kiosk)"
                                   " SELECT place / 200, place % 200, $1::text FROM free"
                                   " RETURNING 1),"
                                   " hint AS (UPDATE teams_meta SET first_free ="
                                   " (SELECT place + 1 FROM free))"
                                   " SELECT count(*) FROM leased";
    return sql;
}

// Expects the word index in column 0 and the suffix in column 1. No rows is a success with an
// empty list; the constant true lets callers chain it after the check of the query.
bool namesFrom(const PGresult* rows, std::vector<CodeName>& names) {
    names.clear();
    for (int row = 0; row < PQntuples(rows); ++row)
        names.push_back(
            CodeName{std::atoi(PQgetvalue(rows, row, 0)), std::atoi(PQgetvalue(rows, row, 1))});
    return true;
}

} // namespace

bool pgKioskLeases(PgLink& link, const std::string& kiosk, std::vector<CodeName>& held) {
    PgResult rows = pgRun(link,
                          "SELECT word_index, suffix FROM leases WHERE kiosk = $1"
                          " ORDER BY leased_at, suffix, word_index",
                          {kiosk.c_str()});
    return rows && namesFrom(rows.get(), held);
}

bool pgTopUpLeases(PgLink& link, const std::string& kiosk, int want, std::vector<CodeName>& held) {
    if (!pgKioskLeases(link, kiosk, held))
        return false;
    // With want 8 and 5 held, 3 names are leased; a kiosk holding more than `want` keeps them all.
    const int missing = want - static_cast<int>(held.size());
    if (missing <= 0)
        return true;
    if (!pgPrepare(link, kLeaseStatement, leaseSql()))
        return false;
    // One message, so the create lock is held for the server's work alone.
    std::string sql = pgLockSql(kCreateLock);
    // One EXECUTE for each name, so each walk sees the lease and the hint left by the one before.
    // The kiosk is quoted into the text because pgRun sends several statements in one message only
    // when there are no parameters.
    for (int n = 0; n < missing; ++n)
        sql += "; EXECUTE " + std::string(kLeaseStatement) + "(" + pgQuoted(kiosk) + ")";
    // The new names are read back from the table, since the statement itself returns only a count.
    return pgDo(link, sql.c_str()) && pgKioskLeases(link, kiosk, held);
}

bool readLeases(const char* conninfo, std::vector<LeaseHolder>& holders, std::string& failure) {
    holders.clear();
    return pgReadSnapshot(conninfo, "the leases", failure, [&](PgLink& link, int version) {
        if (version < 3)
            return true; // no kiosk held leases before
        PgResult rows = pgRun(link, "SELECT l.kiosk, coalesce(k.name, ''),"
                                    " coalesce(extract(epoch FROM now() - k.last_heard)::float8,"
                                    " -1), l.word_index, l.suffix FROM leases l LEFT JOIN kiosks"
                                    " k ON k.id = l.kiosk ORDER BY l.kiosk, l.leased_at,"
                                    " l.suffix, l.word_index");
        if (!rows)
            return false;
        for (int row = 0; row < PQntuples(rows.get()); ++row) {
            const std::string kiosk = PQgetvalue(rows.get(), row, 0);
            // Rows come sorted by kiosk, so a change of identity starts the next holder. A kiosk
            // without a row in kiosks gets an empty name and -1 seconds.
            if (holders.empty() || holders.back().kiosk != kiosk)
                holders.push_back({kiosk,
                                   PQgetvalue(rows.get(), row, 1),
                                   std::strtod(PQgetvalue(rows.get(), row, 2), nullptr),
                                   {}});
            holders.back().names.push_back(CodeName{std::atoi(PQgetvalue(rows.get(), row, 3)),
                                                    std::atoi(PQgetvalue(rows.get(), row, 4))});
        }
        return true;
    });
}

bool pgNamedKiosk(PgLink& link, int version, const std::string& kiosk, std::string& id,
                  std::string& failure) {
    id.clear();
    // A retired kiosk's name is free for the one that takes its place.
    const std::string named =
        version >= kRetiredKiosksSince
            ? " OR (name = $1 AND (retired_at IS NULL OR last_heard > retired_at))"
            : " OR name = $1";
    const std::string sql = "SELECT DISTINCT id FROM (SELECT kiosk AS id FROM leases WHERE"
                            " kiosk = $1 UNION SELECT id FROM kiosks WHERE id = $1" +
                            named + ") AS named";
    PgResult ids = pgRun(link, sql.c_str(), {kiosk.c_str()});
    if (!ids)
        return false;
    if (PQntuples(ids.get()) > 1) {
        failure = "more than one kiosk goes by the name \"" + kiosk +
                  "\"; give its identity instead (tovaquill-teams --leases lists them)";
        return false;
    }
    if (PQntuples(ids.get()) == 1)
        id = PQgetvalue(ids.get(), 0, 0);
    return true;
}

bool pgGiveBackLeases(PgLink& link, const std::string& id, int& count) {
    // The names go back to the walk: the hint moves back to the first.
    PgResult freed = pgRun(link,
                           "WITH freed AS (DELETE FROM leases WHERE kiosk = $1"
                           " RETURNING suffix::bigint * 200 + word_index AS place),"
                           " hint AS (UPDATE teams_meta SET first_free = least(first_free,"
                           " (SELECT min(place) FROM freed)) WHERE EXISTS (SELECT 1 FROM"
                           " freed)) SELECT count(*) FROM freed",
                           {id.c_str()});
    if (!freed)
        return false;
    count = std::atoi(PQgetvalue(freed.get(), 0, 0));
    return true;
}

bool giveBackLeases(const char* conninfo, const std::string& kiosk, int& count,
                    std::string& failure) {
    count = 0;
    PgLink link;
    if (!pgOpen(link, conninfo, failure, /*writer=*/true))
        return false;
    int version = 0;
    if (!checkPgSchema(link, failure, &version) || version < 3) {
        if (failure.empty())
            failure = "the teams tables are of a version without leases; a kiosk of this "
                      "version upgrades them when it starts";
        pgClose(link);
        return false;
    }
    const bool ok = pgTransaction(link, [&] {
        failure.clear();
        count = 0;
        std::string id;
        if (!pgDo(link, pgLockSql(kCreateLock).c_str()) ||
            !pgNamedKiosk(link, version, kiosk, id, failure))
            return false;
        return id.empty() || pgGiveBackLeases(link, id, count);
    });
    if (!ok && failure.empty())
        failure = "cannot give the leases back: " + link.lastError;
    pgClose(link);
    return ok;
}
