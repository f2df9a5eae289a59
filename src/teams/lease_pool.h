// The code names leased to this kiosk in its teams database, kept in the
// game's directory: a welcome while the database cannot be reached takes the
// next one, and no other kiosk can hand it out, whatever the network does.
#pragma once

#include "teams/code_words.h"

#include <deque>
#include <string>

extern std::string leasePoolPath;

struct LeasePool {
    std::string event; // the database that leased them
    std::string kiosk; // the identity they are leased to; "" in an older file
    std::deque<CodeName> names;
};

// "leases EVENT KIOSK", then a code name a line: "WORD SUFFIX", by numbers.
std::string leasePoolText(const LeasePool& pool);

// Reads the pool: missing or unreadable is an empty one; damaged lines go to
// "<path>.damaged" and standard error says so.
LeasePool loadLeasePool(const std::string& path);

// Writes the pool durably. False with `reason` set; the old file stays.
bool saveLeasePool(const std::string& path, const LeasePool& pool, std::string& reason);
