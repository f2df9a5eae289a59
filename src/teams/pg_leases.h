// Code names leased to kiosks, so that a kiosk cut off from its teams
// database can still welcome teams under names no other kiosk hands out. A
// leased name is no team: it shows in no report, count or page until the
// kiosk's welcome is merged. The statements block: the kiosk runs them on its
// store's worker thread, the tools on their own.
#pragma once

#include "teams/code_words.h"
#include "teams/pg_link.h"

#include <string>
#include <vector>

// How many names a kiosk holds; it asks for more when it holds fewer than
// half, whenever the database answers.
constexpr int kLeasePoolSize = 8;

// Leases the first free names (after every team's and every lease's) to
// `kiosk` until it holds `want`; `held` gets all it holds, oldest first.
// False with the link's lastError set.
bool pgTopUpLeases(PgLink& link, const std::string& kiosk, int want, std::vector<CodeName>& held);

// The names leased to `kiosk`, oldest first, leasing none.
bool pgKioskLeases(PgLink& link, const std::string& kiosk, std::vector<CodeName>& held);

struct LeaseHolder {
    std::string kiosk; // its identity
    std::string name;  // the name it goes by, "" when it was never heard of
    double heardSecondsAgo = -1;
    std::vector<CodeName> names;
};

// Every kiosk holding leases in the database at `conninfo`, read only.
bool readLeases(const char* conninfo, std::vector<LeaseHolder>& holders, std::string& failure);

// Inside a transaction that holds the create lock, on checked tables of
// schema `version`: the identity of the kiosk whose identity, or name of its
// own, is `kiosk`, in `id` ("" when no kiosk goes by it; a retired kiosk's
// name is free). False with `failure` set when more kiosks go by that name,
// else with the link's lastError.
bool pgNamedKiosk(PgLink& link, int version, const std::string& kiosk, std::string& id,
                  std::string& failure);

// Inside a transaction that holds the create lock: gives back every name
// leased to the kiosk of identity `id`; `count` gets how many.
bool pgGiveBackLeases(PgLink& link, const std::string& id, int& count);

// Gives back every name leased to the kiosk whose identity or name is
// `kiosk` (a name must be one kiosk's alone), so online welcomes may take
// them again. `count` gets how many. False with `failure` set.
bool giveBackLeases(const char* conninfo, const std::string& kiosk, int& count,
                    std::string& failure);
