// Kiosks that leave the event: the organiser retires one that is gone for
// good, which gives its leased code names back and takes it off the page's
// list of kiosks. Its story stays: moves and conflicts keep its identity and
// name. A retired kiosk that is heard of again is listed again. And the
// kiosks heard of lately, which a change of the event's tasks must wait for.
// The tools run these on their own connection.
#pragma once

#include "teams/pg_schema.h"

#include <string>
#include <vector>

// The schema version that keeps when a kiosk was retired.
constexpr int kRetiredKiosksSince = 6;
static_assert(kRetiredKiosksSince <= kSchemaVersion, "retired kiosks need this schema");

// A kiosk heard of within this many seconds may still be playing: it is not
// retired, and the event's tasks are not forgotten under it.
constexpr double kKioskQuietSeconds = 60;

struct KioskSeen {
    std::string id; // "" from tables that keep kiosks by name (version 2)
    std::string name;
    double secondsAgo = 0; // by the database's clock
};

// The kiosks of the database at `conninfo` heard of within the last
// `seconds`, latest first, read only; none from tables without kiosks.
// False with `failure` set.
bool readKiosksHeardWithin(const char* conninfo, double seconds, std::vector<KioskSeen>& kiosks,
                           std::string& failure);

enum class RetireOutcome {
    Retired,
    NoSuchKiosk, // no kiosk goes by that identity or name
    StillHeard,  // heard of within kKioskQuietSeconds: nothing was changed
};

struct Retirement {
    RetireOutcome outcome = RetireOutcome::NoSuchKiosk;
    KioskSeen kiosk;     // secondsAgo -1: never heard of (it held leases only)
    int givenBack = 0;   // code names
    bool listed = false; // it was on the page's list until now
};

// Retires the kiosk whose identity, or name of its own, is `kiosk`, in one
// transaction: unless it was heard of within kKioskQuietSeconds, gives its
// leased names back and takes it off the list of kiosks. False with
// `failure` set, also for tables older than kRetiredKiosksSince and a name
// more kiosks go by.
bool retirePgKiosk(const char* conninfo, const std::string& kiosk, Retirement& retirement,
                   std::string& failure);
