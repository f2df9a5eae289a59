/*
 * Replays a batch of one kiosk's journal inside a single transaction. The kiosk's row is written
 * first and yields the number of the last entry already applied; then the batch's teams are
 * locked, and team naming too if there is a welcome. Each newer move or welcome runs as one SQL
 * statement that either changes the teams or records a conflict, and the count it returns decides
 * which total grows. Last, the batch's highest number goes into the kiosk's row, so entries and
 * number are committed together or not at all.
 */
#include "teams/pg_merge.h"

#include "teams/pg_schema.h"
#include "teams/pg_visits.h"

#include <algorithm>
#include <cinttypes>
#include <cstdlib>

namespace {

// The first team carrying the name moves, if it is where the players saw it.
const char* const kMoveSql =
    "WITH target AS (SELECT id, task_index, damaged_line IS NOT NULL AS damaged FROM teams"
    " WHERE suffix = $1::integer AND word_index = $2::integer ORDER BY id LIMIT 1 FOR UPDATE),"
    " moved AS (UPDATE teams SET task_index = $4::integer, task_counter = task_counter + 1,"
    " finished_at = CASE WHEN $4::integer = -1 THEN now() END FROM target"
    " WHERE teams.id = target.id AND target.task_index = $3::integer AND NOT target.damaged"
    " RETURNING teams.id),"
    " story AS (INSERT INTO moves (team, kiosk, kiosk_name, welcome, from_task, to_task,"
    " confirmed_at) SELECT id, $5::text, $6::text, false, $3::integer, $4::integer,"
    " to_timestamp($7::float8) FROM moved),"
    " clash AS (INSERT INTO conflicts (kiosk, kiosk_name, word_index, suffix, welcome,"
    " from_task, to_task, found_task, confirmed_at) SELECT $5::text, $6::text, $2::integer,"
    " $1::integer, false, $3::integer, $4::integer, (SELECT CASE WHEN damaged THEN -1 ELSE"
    " task_index END FROM target), to_timestamp($7::float8)"
    " WHERE NOT EXISTS (SELECT 1 FROM moved) RETURNING 1)"
    " SELECT (SELECT count(*) FROM moved)";

// The team is made unless its name was taken meanwhile (the lease given
// back and the name taken, or leased to another kiosk).
const char* const kWelcomeSql =
    "WITH free AS (SELECT NOT EXISTS (SELECT 1 FROM teams WHERE suffix = $1::integer AND"
    " word_index = $2::integer) AND NOT EXISTS (SELECT 1 FROM leases WHERE"
    " suffix = $1::integer AND word_index = $2::integer AND kiosk <> $4::text) AS ok),"
    " made AS (INSERT INTO teams (reserved, word_index, suffix, task_index, task_counter)"
    " SELECT 0, $2::integer, $1::integer, $3::integer, 1 FROM free WHERE ok RETURNING id),"
    " story AS (INSERT INTO moves (team, kiosk, kiosk_name, welcome, from_task, to_task,"
    " confirmed_at) SELECT id, $4::text, $5::text, true, $3::integer, $3::integer,"
    " to_timestamp($6::float8) FROM made),"
    " freed AS (DELETE FROM leases WHERE suffix = $1::integer AND word_index = $2::integer"
    " AND kiosk = $4::text),"
    " clash AS (INSERT INTO conflicts (kiosk, kiosk_name, word_index, suffix, welcome,"
    " from_task, to_task, found_task, confirmed_at) SELECT $4::text, $5::text, $2::integer,"
    " $1::integer, true, $3::integer, $3::integer, NULL, to_timestamp($6::float8) FROM free"
    " WHERE NOT ok RETURNING 1)"
    " SELECT (SELECT count(*) FROM made)";

// Both statements end in a count of the teams they wrote, one row in text form: "1" when the entry
// took effect, "0" when it became a conflict.
bool applied(const PgResult& result) {
    return result && std::atoi(PQgetvalue(result.get(), 0, 0)) > 0;
}

// A conflict is a normal outcome, counted and returned as true; false means the statement itself
// failed and the batch must roll back. Any kind but Move is treated as a welcome, so the caller
// must keep Legacy entries away.
bool mergeEntry(PgLink& link, const MergingKiosk& kiosk, const JournalEntry& entry,
                MergeTotals& totals) {
    const std::string suffix = std::to_string(entry.name.suffix);
    const std::string word = std::to_string(entry.name.wordIndex);
    const std::string from = std::to_string(entry.fromTask);
    const std::string to = std::to_string(entry.toTask);
    const std::string when = std::to_string(entry.when);
    PgResult result;
    if (entry.kind == EntryKind::Move) {
        // The update demands that the team still stands at the entry's from-task. For an entry
        // from 3 to 4, a team at 3 is moved; a team already at 5 stays, and the conflict keeps 5
        // as found_task, or -1 for a damaged team and NULL when no team has the name.
        result = pgRun(link, kMoveSql,
                       {suffix.c_str(), word.c_str(), from.c_str(), to.c_str(), kiosk.id.c_str(),
                        kiosk.name.c_str(), when.c_str()});
        if (!result)
            return false;
        ++(applied(result) ? totals.moves : totals.conflicts);
        return true;
    }
    // The from-task serves as both ends of the story row. The kiosk's own lease on the name is
    // deleted whether or not the team is made.
    result = pgRun(link, kWelcomeSql,
                   {suffix.c_str(), word.c_str(), from.c_str(), kiosk.id.c_str(),
                    kiosk.name.c_str(), when.c_str()});
    if (!result)
        return false;
    ++(applied(result) ? totals.welcomes : totals.conflicts);
    return true;
}

bool lockTeamsOf(PgLink& link, const std::vector<JournalEntry>& batch) {
    std::string names;
    for (const JournalEntry& entry : batch) {
        if (entry.kind == EntryKind::Legacy)
            continue;
        names += names.empty() ? "" : ", ";
        names += "(" + std::to_string(entry.name.suffix) + ", " +
                 std::to_string(entry.name.wordIndex) + ")";
    }
    // Without names the VALUES list would be empty, which is not valid SQL; a batch of Legacy
    // entries alone locks nothing here.
    if (names.empty())
        return true;
    const std::string sql = "SELECT id FROM teams WHERE (suffix, word_index) IN (VALUES " + names +
                            ") ORDER BY id FOR UPDATE";
    return pgDo(link, sql.c_str());
}

} // namespace

bool pgMergeBatch(PgLink& link, const MergingKiosk& kiosk, const std::vector<JournalEntry>& batch,
                  bool record, MergeTotals& totals) {
    const MergeTotals before = totals;
    uint64_t last = 0;
    bool welcomes = false;
    for (const JournalEntry& entry : batch) {
        last = std::max(last, entry.seq);
        welcomes = welcomes || entry.kind == EntryKind::Welcome;
    }
    const bool done = pgTransaction(link, [&] {
        totals = before; // a transaction run again counts again
        // The kiosk's row, locked: one merge of a kiosk at a time.
        PgResult row = pgRun(link,
                             "INSERT INTO kiosks (id, name, last_heard) VALUES ($1, $2, now())"
                             " ON CONFLICT (id) DO UPDATE SET name = EXCLUDED.name,"
                             " last_heard = now() RETURNING applied",
                             {kiosk.id.c_str(), kiosk.name.c_str()});
        if (!row)
            return false;
        // The upsert leaves applied alone, so a known kiosk gets its stored number back and a new
        // one the column's default of 0.
        const uint64_t appliedUpTo = std::strtoull(PQgetvalue(row.get(), 0, 0), nullptr, 10);
        // The batch's teams, locked at once and in the order of their rows:
        // kiosks merging together then wait for each other, never in a
        // circle, as locking them entry by entry, in each journal's order,
        // did.
        if (!lockTeamsOf(link, batch))
            return false;
        // The index on team names is not unique, so without this lock, held to the transaction's
        // end, two merges could both find a name free and make two teams of it.
        if (welcomes && !pgDo(link, pgLockSql(kCreateLock).c_str()))
            return false;
        for (const JournalEntry& entry : batch) {
            if (entry.kind == EntryKind::Legacy) {
                if (!pgWriteMove(link, entry)) // conditional by itself
                    return false;
                continue;
            }
            // With 12 applied and entries 11 to 14 in the batch, 11 and 12 are skipped and 13 and
            // 14 run. Conflicts count as applied too, so a replay does not record them twice.
            if (entry.seq <= appliedUpTo)
                continue; // applied before the journal could forget it
            if (!mergeEntry(link, kiosk, entry, totals))
                return false;
        }
        const std::string lastText = std::to_string(last);
        const char* const recordText = record ? "true" : "false";
        const std::string welcomed = std::to_string(totals.welcomes);
        const std::string moved = std::to_string(totals.moves);
        const std::string clashed = std::to_string(totals.conflicts);
        // greatest keeps the number from going back when an old batch is replayed, or when the
        // batch is empty and last is 0. Without record, the merged columns keep what they held.
        return pgDo(link,
                    "UPDATE kiosks SET applied = greatest(applied, $2::bigint),"
                    " merged_at = CASE WHEN $3::boolean THEN now() ELSE merged_at END,"
                    " merged_welcomes = CASE WHEN $3::boolean THEN $4::integer"
                    " ELSE merged_welcomes END,"
                    " merged_moves = CASE WHEN $3::boolean THEN $5::integer ELSE merged_moves END,"
                    " merged_conflicts = CASE WHEN $3::boolean THEN $6::integer"
                    " ELSE merged_conflicts END WHERE id = $1",
                    {kiosk.id.c_str(), lastText.c_str(), recordText, welcomed.c_str(),
                     moved.c_str(), clashed.c_str()});
    });
    // The caller must not count work that was rolled back.
    if (!done)
        totals = before;
    return done;
}
