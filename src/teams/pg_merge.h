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

// What the merges of one return to the database did with its entries, for
// the organiser: each entry is counted once, in one of these.
struct MergeTotals {
    int welcomes = 0;  // teams made
    int moves = 0;     // moves written
    int repeats = 0;   // written before, by an earlier merge that could not forget them
    int conflicts = 0; // moves from an out-of-date copy: kept as conflicts
    int taken = 0;     // welcomes whose name was taken meanwhile: kept as conflicts
    int aside = 0;     // of another teams database: set aside, never written here
};

int mergedCount(const MergeTotals& totals);

// The totals in words, for standard error and the organiser: "3 moves
// written, 1 conflict (...)"; "nothing" when every count is 0.
std::string mergeTotalsText(const MergeTotals& totals);

struct MergingKiosk {
    std::string id;   // its identity
    std::string name; // the name it shows
};

// Writes `batch` (entries of this database, oldest first, found in the
// journal of `kiosk`: its own, and any another kiosk made, each checked
// against the numbers of the kiosk that made it). Times are on the server's
// clock, but for older lines without a kiosk, which are on this kiosk's and
// are moved by `serverAhead`. With `record`, the batch is part of a return
// after an outage (or of the merge at start-up): `totals` (of the whole
// return so far, this batch added) is recorded as the kiosk's last merge.
// False with the link's lastError set; nothing is written then.
bool pgMergeBatch(PgLink& link, const MergingKiosk& kiosk, const std::vector<JournalEntry>& batch,
                  double serverAhead, bool record, MergeTotals& totals);
