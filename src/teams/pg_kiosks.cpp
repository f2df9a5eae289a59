/*
 * Picks the name a kiosk shows and keeps one row per identity in kiosks, its name and time
 * refreshed at each call.
 */
#include "teams/pg_kiosks.h"

#include <cstdlib>
#include <unistd.h>

std::string kioskName() {
    const char* set = getenv("TOVAQUILL_KIOSK_NAME");
    if (set != nullptr && set[0] != '\0')
        return set;
    // The last byte is kept back, so a host name cut short still ends in a zero.
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) != 0 || host[0] == '\0')
        return "kiosk";
    return host;
}

bool pgKioskHeard(PgLink& link, const std::string& id, const std::string& name) {
    return pgDo(link,
                "INSERT INTO kiosks (id, name, last_heard) VALUES ($1, $2, now())"
                " ON CONFLICT (id) DO UPDATE SET name = EXCLUDED.name, last_heard = now()",
                {id.c_str(), name.c_str()});
}
