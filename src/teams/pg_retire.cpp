#include "teams/pg_retire.h"

#include "teams/pg_leases.h"

#include <cstdlib>

bool readKiosksHeardWithin(const char* conninfo, double seconds, std::vector<KioskSeen>& kiosks,
                           std::string& failure) {
    kiosks.clear();
    const std::string within = std::to_string(seconds);
    return pgReadSnapshot(conninfo, "the kiosks", failure, [&](PgLink& link, int version) {
        if (version < 2)
            return true; // no kiosk said it was alive before
        PgResult rows =
            pgRun(link,
                  version >= 3 ? "SELECT id, name, extract(epoch FROM now() - last_heard)::float8"
                                 " FROM kiosks WHERE last_heard > now() - $1::float8 *"
                                 " interval '1 second' ORDER BY last_heard DESC, name, id"
                               : "SELECT '', name, extract(epoch FROM now() - last_heard)::float8"
                                 " FROM kiosks WHERE last_heard > now() - $1::float8 *"
                                 " interval '1 second' ORDER BY last_heard DESC, name",
                  {within.c_str()});
        if (!rows)
            return false;
        for (int row = 0; row < PQntuples(rows.get()); ++row)
            kiosks.push_back({PQgetvalue(rows.get(), row, 0), PQgetvalue(rows.get(), row, 1),
                              std::strtod(PQgetvalue(rows.get(), row, 2), nullptr)});
        return true;
    });
}

namespace {

// Inside the transaction: the kiosk of identity `id` checked and, when it
// has been quiet long enough, retired.
bool retireNamed(PgLink& link, const std::string& id, Retirement& retirement) {
    retirement.kiosk = KioskSeen{id, "", -1};
    // Locked, so a heartbeat on its way waits and then lists it again.
    PgResult row = pgRun(link,
                         "SELECT name, extract(epoch FROM now() - last_heard)::float8,"
                         " retired_at IS NULL OR last_heard > retired_at FROM kiosks"
                         " WHERE id = $1 FOR UPDATE",
                         {id.c_str()});
    if (!row)
        return false;
    if (PQntuples(row.get()) == 1) {
        retirement.kiosk.name = PQgetvalue(row.get(), 0, 0);
        retirement.kiosk.secondsAgo = std::strtod(PQgetvalue(row.get(), 0, 1), nullptr);
        retirement.listed = PQgetvalue(row.get(), 0, 2)[0] == 't';
        if (retirement.kiosk.secondsAgo < kKioskQuietSeconds) {
            retirement.outcome = RetireOutcome::StillHeard;
            return true;
        }
    }
    if (!pgGiveBackLeases(link, id, retirement.givenBack))
        return false;
    retirement.outcome = RetireOutcome::Retired;
    // A kiosk known by its leases alone has no row: it was never listed.
    return PQntuples(row.get()) == 0 ||
           pgDo(link, "UPDATE kiosks SET retired_at = now() WHERE id = $1", {id.c_str()});
}

} // namespace

bool retirePgKiosk(const char* conninfo, const std::string& kiosk, Retirement& retirement,
                   std::string& failure) {
    retirement = Retirement{};
    PgLink link;
    if (!pgOpen(link, conninfo, failure, /*writer=*/true))
        return false;
    int version = 0;
    if (!checkPgSchema(link, failure, &version) || version < kRetiredKiosksSince) {
        if (failure.empty())
            failure = "the teams tables are of a version that cannot retire kiosks; a kiosk of "
                      "this version upgrades them when it starts";
        pgClose(link);
        return false;
    }
    const bool ok = pgTransaction(link, [&] {
        failure.clear();
        retirement = Retirement{};
        std::string id;
        // The create lock, as giving leases back takes it.
        if (!pgDo(link, pgLockSql(kCreateLock).c_str()) ||
            !pgNamedKiosk(link, version, kiosk, id, failure))
            return false;
        return id.empty() || retireNamed(link, id, retirement);
    });
    if (!ok && failure.empty())
        failure = "cannot retire the kiosk: " + link.lastError;
    pgClose(link);
    return ok;
}
