// A kiosk's journal written to its teams database, a batch of entries in one
// transaction: each applied exactly once, however often it is replayed
// (after a crash between the write and the journal's removal), as the
// database keeps the number of the last entry of each kiosk it applied. A
// move whose team has moved on (confirmed from a stale copy, or at two
// kiosks at once) is not written over the newer progress but kept as a
// conflict; so is a welcome whose leased name another team took. Run on the
// store's worker thread.
#pragma once

#include "teams/advance_journal.h"
#include "teams/pg_link.h"

#include <string>
#include <vector>

// What the merges of one return to the database did, for the organiser.
struct MergeTotals {
    int welcomes = 0;
    int moves = 0;
    int conflicts = 0;
};

struct MergingKiosk {
    std::string id;   // its identity
    std::string name; // the name it shows
};

// Writes `batch` (this kiosk's entries of this database, oldest first). With
// `record`, the batch is part of a return after an outage: `totals` (of the
// whole return so far, this batch added) is recorded as the kiosk's last
// merge. False with the link's lastError set; nothing is written then.
bool pgMergeBatch(PgLink& link, const MergingKiosk& kiosk, const std::vector<JournalEntry>& batch,
                  bool record, MergeTotals& totals);
