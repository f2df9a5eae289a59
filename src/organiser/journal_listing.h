// What a kiosk has not written to its teams database yet, as the operator
// reads it at a dark kiosk: `tovaquill-teams --journal`.
#pragma once

#include "teams/advance_journal.h"

#include <string>

// One entry in the organiser's words: the code name and the place in its
// chain, never a task's index. `ownKiosk` is the identity of the kiosk whose
// directory holds the journal, `event` the database its copy is of ("" when
// unknown): entries of another kiosk or another database say so.
std::string journalEntryText(const JournalEntry& entry, const std::string& ownKiosk,
                             const std::string& event);

// Lists the journal at `path`, oldest first, the damaged lines after, and
// what a merge would do with the entries: written, or set aside as another
// database's; then what earlier merges set aside beside it. 0, or 1 after a
// line on standard error when it cannot be read or written out.
int showJournal(const std::string& path);
