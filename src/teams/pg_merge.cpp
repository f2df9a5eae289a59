#include "teams/pg_merge.h"

#include "teams/pg_schema.h"
#include "teams/pg_visits.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <map>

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

// A kiosk whose entries are in the batch: its row locked, as far as the
// database had applied its entries, and how it is named in the story.
struct EntryKiosk {
    std::string id;
    std::string name;
    uint64_t applied = 0;
    uint64_t last = 0;  // its newest entry in the batch
    int64_t latest = 0; // when its newest entry was made
};

const std::string& kioskOf(const MergingKiosk& merging, const JournalEntry& entry) {
    return entry.kiosk.empty() ? merging.id : entry.kiosk;
}

// Server time of an entry: older lines were stamped on this kiosk's clock.
std::string whenOf(const JournalEntry& entry, double serverAhead) {
    const double when = static_cast<double>(entry.when) + (entry.kiosk.empty() ? serverAhead : 0);
    char text[32];
    snprintf(text, sizeof text, "%.0f", when);
    return text;
}

bool mergeEntry(PgLink& link, const EntryKiosk& kiosk, const JournalEntry& entry,
                double serverAhead, MergeTotals& totals) {
    const std::string suffix = std::to_string(entry.name.suffix);
    const std::string word = std::to_string(entry.name.wordIndex);
    const std::string from = std::to_string(entry.fromTask);
    const std::string to = std::to_string(entry.toTask);
    const std::string when = whenOf(entry, serverAhead);
    PgResult result;
    if (entry.kind == EntryKind::Move) {
        result = pgRun(link, kMoveSql,
                       {suffix.c_str(), word.c_str(), from.c_str(), to.c_str(), kiosk.id.c_str(),
                        kiosk.name.c_str(), when.c_str()});
        if (!result)
            return false;
        ++(applied(result) ? totals.moves : totals.conflicts);
        return true;
    }
    result = pgRun(link, kWelcomeSql,
                   {suffix.c_str(), word.c_str(), from.c_str(), kiosk.id.c_str(),
                    kiosk.name.c_str(), when.c_str()});
    if (!result)
        return false;
    ++(applied(result) ? totals.welcomes : totals.taken);
    return true;
}

bool lockTeamsOf(PgLink& link, const std::vector<JournalEntry>& batch) {
    std::string names;
    for (const JournalEntry& entry : batch) {
        if (entry.kind == EntryKind::Legacy)
            continue;
        names += names.empty() ? "" : ", ";
        names.append("(").append(std::to_string(entry.name.suffix));
        names.append(", ").append(std::to_string(entry.name.wordIndex)).append(")");
    }
    if (names.empty())
        return true;
    const std::string sql = "SELECT id FROM teams WHERE (suffix, word_index) IN (VALUES " + names +
                            ") ORDER BY id FOR UPDATE";
    return pgDo(link, sql.c_str());
}

// The kiosks of the batch, by identity: the merging one is heard of now; one
// known only by its journal is named by its identity and heard of when its
// newest entry was made.
std::map<std::string, EntryKiosk> kiosksOf(const MergingKiosk& merging,
                                           const std::vector<JournalEntry>& batch) {
    std::map<std::string, EntryKiosk> kiosks;
    kiosks[merging.id] = EntryKiosk{merging.id, merging.name, 0, 0, 0};
    for (const JournalEntry& entry : batch) {
        if (entry.kind == EntryKind::Legacy)
            continue;
        EntryKiosk& kiosk = kiosks[kioskOf(merging, entry)];
        if (kiosk.id.empty())
            kiosk = EntryKiosk{entry.kiosk, "kiosk " + entry.kiosk.substr(0, 8), 0, 0, 0};
        kiosk.last = std::max(kiosk.last, entry.seq);
        kiosk.latest = std::max(kiosk.latest, entry.when);
    }
    return kiosks;
}

// Each kiosk's row, locked in the order of their identities, so that kiosks
// merging each other's journals at once never wait in a circle.
bool lockKiosks(PgLink& link, const MergingKiosk& merging,
                std::map<std::string, EntryKiosk>& kiosks) {
    for (auto& [id, kiosk] : kiosks) {
        const std::string latest = std::to_string(kiosk.latest);
        PgResult row =
            id == merging.id
                ? pgRun(link,
                        "INSERT INTO kiosks (id, name, last_heard) VALUES ($1, $2, now())"
                        " ON CONFLICT (id) DO UPDATE SET name = EXCLUDED.name,"
                        " last_heard = now() RETURNING applied, name",
                        {id.c_str(), kiosk.name.c_str()})
                : pgRun(link,
                        "INSERT INTO kiosks (id, name, last_heard)"
                        " VALUES ($1, $2, to_timestamp($3::float8))"
                        " ON CONFLICT (id) DO UPDATE SET applied = kiosks.applied"
                        " RETURNING applied, name",
                        {id.c_str(), kiosk.name.c_str(), latest.c_str()});
        if (!row)
            return false;
        kiosk.applied = std::strtoull(PQgetvalue(row.get(), 0, 0), nullptr, 10);
        kiosk.name = PQgetvalue(row.get(), 0, 1);
    }
    return true;
}

} // namespace

int mergedCount(const MergeTotals& totals) {
    return totals.welcomes + totals.moves + totals.repeats + totals.conflicts + totals.taken +
           totals.aside;
}

std::string mergeTotalsText(const MergeTotals& totals) {
    std::string text;
    const auto add = [&text](int count, const char* one, const char* many) {
        if (count == 0)
            return;
        text += text.empty() ? "" : ", ";
        text += std::to_string(count) + " " + (count == 1 ? one : many);
    };
    add(totals.welcomes, "team welcomed offline written", "teams welcomed offline written");
    add(totals.moves, "confirmation written", "confirmations written");
    add(totals.repeats, "entry written before", "entries written before");
    add(totals.conflicts, "confirmation made from an out-of-date copy kept as a conflict",
        "confirmations made from an out-of-date copy kept as conflicts");
    add(totals.taken, "welcome kept as a conflict: the name was taken",
        "welcomes kept as conflicts: the name was taken");
    add(totals.aside, "entry of another teams database set aside",
        "entries of another teams database set aside");
    return text.empty() ? "nothing" : text;
}

bool pgMergeBatch(PgLink& link, const MergingKiosk& kiosk, const std::vector<JournalEntry>& batch,
                  double serverAhead, bool record, MergeTotals& totals) {
    const MergeTotals before = totals;
    bool welcomes = false;
    for (const JournalEntry& entry : batch)
        welcomes = welcomes || entry.kind == EntryKind::Welcome;
    std::map<std::string, EntryKiosk> kiosks = kiosksOf(kiosk, batch);
    const bool done = pgTransaction(link, [&] {
        totals = before; // a transaction run again counts again
        // One merge of a kiosk's entries at a time.
        if (!lockKiosks(link, kiosk, kiosks))
            return false;
        // The batch's teams, locked at once and in the order of their rows:
        // kiosks merging together then wait for each other, never in a
        // circle, as locking them entry by entry, in each journal's order,
        // did.
        if (!lockTeamsOf(link, batch))
            return false;
        if (welcomes && !pgDo(link, pgLockSql(kCreateLock).c_str()))
            return false;
        for (const JournalEntry& entry : batch) {
            if (entry.kind == EntryKind::Legacy) {
                if (!pgWriteMove(link, entry)) // conditional by itself
                    return false;
                ++totals.moves;
                continue;
            }
            // Each kiosk's entries come in the order it made them: one at or
            // below the last applied was applied before the journal could
            // forget it, or stands in the journal twice.
            EntryKiosk& maker = kiosks[kioskOf(kiosk, entry)];
            if (entry.seq <= maker.applied) {
                ++totals.repeats;
                continue;
            }
            if (!mergeEntry(link, maker, entry, serverAhead, totals))
                return false;
            maker.applied = entry.seq;
        }
        for (const auto& [id, maker] : kiosks) {
            if (maker.last == 0)
                continue;
            const std::string last = std::to_string(maker.last);
            if (!pgDo(link,
                      "UPDATE kiosks SET applied = greatest(applied, $2::bigint) WHERE id = $1",
                      {id.c_str(), last.c_str()}))
                return false;
        }
        if (!record)
            return true;
        const std::string welcomed = std::to_string(totals.welcomes);
        const std::string moved = std::to_string(totals.moves + totals.repeats);
        const std::string clashed = std::to_string(totals.conflicts);
        const std::string taken = std::to_string(totals.taken);
        const std::string aside = std::to_string(totals.aside);
        return pgDo(link,
                    "UPDATE kiosks SET merged_at = now(), merged_welcomes = $2::integer,"
                    " merged_moves = $3::integer, merged_conflicts = $4::integer,"
                    " merged_taken = $5::integer, merged_aside = $6::integer WHERE id = $1",
                    {kiosk.id.c_str(), welcomed.c_str(), moved.c_str(), clashed.c_str(),
                     taken.c_str(), aside.c_str()});
    });
    if (!done)
        totals = before;
    return done;
}
