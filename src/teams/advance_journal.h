// The kiosk's own record of what the teams database has not been told of
// yet: confirmed moves, and teams welcomed while it could not be reached.
// Each is on the disk before the players see it, so a lost network, a kill
// or a power cut loses none of it. Each is applied once: the database keeps
// the number of the last entry of each kiosk it applied, and a move is
// conditional ("from task N"), so one made from a stale copy never undoes
// newer progress.
#pragma once

#include "teams/code_words.h"

#include <cstdint>
#include <string>
#include <vector>

// In the game's directory, beside the save file.
extern std::string journalPath;

// What an entry records. A kiosk of this version writes moves and welcomes,
// each with the kiosk that made it, its number there and its database, so
// that a journal carried to another kiosk's directory is still checked
// against its own kiosk's numbers. Older versions' lines are still read:
// numbered ones without a kiosk (the kiosk whose directory holds them), and
// entries that name the team by its row.
enum class EntryKind {
    Move,    // "move SEQ EVENT KIOSK WHEN FROM TO NAME": confirmed from FROM on to TO
    Welcome, // "welcome SEQ EVENT KIOSK WHEN TASK NAME": a team made with a leased name
    Legacy,  // "advance ID FROM TO NAME": a move of the team in row ID
};

struct JournalEntry {
    EntryKind kind = EntryKind::Move;
    uint64_t seq = 0;  // this kiosk's number for it: they only grow
    std::string event; // the database it belongs to; never applied to another
    std::string kiosk; // the identity of the kiosk that made it; "" in older lines
    // Unix seconds on the database server's clock, when the players saw it;
    // in a line without a kiosk, on that kiosk's own clock.
    int64_t when = 0;
    int64_t teamId = 0;   // Legacy: the team's row in the database
    int32_t fromTask = 0; // Welcome: the team's first task
    int32_t toTask = 0;   // -1: the chain is finished
    CodeName name;
};

bool operator==(const JournalEntry& a, const JournalEntry& b);

std::string journalLine(const JournalEntry& entry);
bool parseJournalLine(const std::string& line, JournalEntry& entry);

struct JournalContents {
    std::vector<JournalEntry> entries; // in the order confirmed
    std::vector<std::string> damaged;  // lines that are no entry
    bool unreadable = false;           // the file is there but cannot be read
    std::string reason;
};

JournalContents readJournal(const std::string& path);

// Adds one entry and flushes it to the disk. False with `reason` set, and
// nothing of the entry left in the file.
bool appendToJournal(const std::string& path, const JournalEntry& entry, std::string& reason);

// Rewrites the journal without the entries in `done`, once for all of them:
// durably while other lines stay (an emptied journal is only truncated).
// False with `reason` set.
bool removeFromJournal(const std::string& path, const std::vector<JournalEntry>& done,
                       std::string& reason);

// Start-up: moves the damaged lines out of the journal into "<path>.damaged"
// (appended) and says so on standard error; the entries stay. Returns the
// entries.
std::vector<JournalEntry> openJournal(const std::string& path);
