// The kiosk's own record of confirmed moves that the teams database has not
// been told of yet. A move is on the disk before the players see their
// success, so a lost network, a kill or a power cut loses none of it. Every
// entry is conditional ("from task N"): writing one twice, or after another
// kiosk moved the team, changes nothing.
#pragma once

#include "teams/code_words.h"

#include <cstdint>
#include <string>
#include <vector>

// In the game's directory, beside the save file.
extern std::string journalPath;

struct JournalEntry {
    int64_t teamId = 0; // the team's row in the database
    int32_t fromTask = 0;
    int32_t toTask = 0; // -1: the chain is finished
    CodeName name;      // for the operator's listing
};

bool operator==(const JournalEntry& a, const JournalEntry& b);

// "advance ID FROM TO NAME".
std::string journalLine(const JournalEntry& entry);
bool parseJournalLine(const std::string& line, JournalEntry& entry);

struct JournalContents {
    std::vector<JournalEntry> entries; // in the order confirmed
    std::vector<std::string> damaged;  // lines that are no entry
    bool unreadable = false;           // the file is there but cannot be read
    std::string reason;
};

JournalContents readJournal(const std::string& path);

// Adds one entry and flushes it to the disk. False with `reason` set.
bool appendToJournal(const std::string& path, const JournalEntry& entry, std::string& reason);

// Rewrites the journal without `entry`, durably while other lines stay (an
// emptied journal is only truncated). False with `reason` set.
bool removeFromJournal(const std::string& path, const JournalEntry& entry, std::string& reason);

// Start-up: moves the damaged lines out of the journal into "<path>.damaged"
// (appended) and says so on standard error; the entries stay. Returns the
// entries.
std::vector<JournalEntry> openJournal(const std::string& path);
