// Who this kiosk is to a shared teams database: an identity made at its
// first start and kept in the game's directory, so kiosks cloned from one
// disk image (one host name) still hold leases, heartbeats and conflicts of
// their own once the copied identity file is removed. Each start is counted
// there too: a journal entry's number is the start's count before a number
// within the start, so numbers only grow, whatever the clock does.
#pragma once

#include <cstdint>
#include <string>

extern std::string kioskIdentityPath;

struct KioskIdentity {
    std::string id;      // 32 hex digits
    uint64_t starts = 0; // this start's count, from 1
};

// Reads the identity (made when missing, or when the file is damaged: then
// the damaged file is kept aside and standard error says so) and counts this
// start, in memory. False (after one line on standard error) when it cannot
// be read.
bool readKioskIdentity(const std::string& path, KioskIdentity& identity);

// Writes it durably, before the start's first entry may be numbered. False
// (after one line on standard error) when it cannot: a kiosk that might
// repeat a start's numbers must not run.
bool saveKioskIdentity(const std::string& path, const KioskIdentity& identity);

// The file's contents for `identity`, and back; false for anything else.
std::string kioskIdentityText(const KioskIdentity& identity);
bool parseKioskIdentity(const std::string& text, KioskIdentity& identity);

// One game directory serves one process at a time: two rewriting one
// journal or save file would drop each other's lines. Locks the working
// directory itself (no file is made) for the life of the process; false,
// after one line on standard error, when another process holds it.
bool lockGameDirectory();
