// The database store's worker: the one thread that talks to the database.
// In order, whatever is due: bring the store up, merge one batch of what is
// owed, answer the newest question; when nothing else waits, keep the copy
// fresh, top up the leased names and say the kiosk is alive.
#include "teams/store_desk.h"

#include "teams/pg_follow.h"
#include "teams/pg_kiosks.h"
#include "teams/pg_leases.h"
#include "teams/pg_merge.h"
#include "teams/pg_rows.h"
#include "teams/pg_schema.h"
#include "teams/pg_tasks.h"
#include "teams/pg_visits.h"
#include "teams/save_file.h"

#include <algorithm>
#include <cstdio>
#include <malloc.h>
#include <vector>

namespace {

// Once per outage: the kiosk carries on, and says so.
void unreachable(Desk& desk, const std::string& why) {
    const double drawn = std::uniform_real_distribution<double>(0.75, 1.25)(desk.jitter);
    desk.nextTry =
        StoreClock::now() + std::chrono::duration_cast<StoreClock::duration>(
                                std::chrono::duration<double>(desk.retrySeconds * drawn));
    desk.retrySeconds = std::min(desk.retrySeconds * 2, kLastRetrySeconds);
    {
        // What is owed from here on is merged when the kiosk comes back.
        const std::lock_guard<std::mutex> lock(desk.mutex);
        if (!desk.returning) {
            desk.returning = true;
            desk.returned = MergeTotals{};
        }
    }
    if (desk.link.certificateFailed) {
        // Said again while it lasts: an impostor, or a server given another
        // certificate, is no outage that mends by itself.
        desk.outageSaid = true;
        if (StoreClock::now() < desk.nextCertificateSay)
            return;
        desk.nextCertificateSay = StoreClock::now() + kCertificateSayEvery;
        storeSay("the teams database's certificate could not be verified (" +
                 (desk.link.host.empty() ? "" : desk.link.host + ": ") + why +
                 "); nothing was sent to it, and the kiosk carries on from its copy of the "
                 "teams and keeps what its players do in " +
                 desk.files.journal);
        return;
    }
    if (desk.outageSaid)
        return;
    desk.outageSaid = true;
    // The host named, so that a setting still naming a placeholder is found.
    const std::string where =
        desk.link.host.empty() ? "" : "TOVAQUILL_TEAMS names " + desk.link.host + "; ";
    const std::string prefix = "TOVAQUILL_TEAMS: ";
    const std::string reason = why.rfind(prefix, 0) == 0 ? why.substr(prefix.size()) : why;
    // A server whose connections are all taken answers, and says so: its
    // operator has a number to raise, not a network to mend.
    const bool full = desk.link.lastState == "53300";
    storeSay(std::string(full ? "the teams database has no connection left for this kiosk right "
                                "now (too many clients: see the README's sizing of "
                                "max_connections; "
                              : "the teams database cannot be reached right now (") +
             where + reason +
             "); the kiosk carries on from its copy of the teams, keeps what its players do in " +
             desk.files.journal + " and writes it when the database is back");
}

void reached(Desk& desk) {
    desk.retrySeconds = kFirstRetrySeconds;
    desk.nextTry = StoreClock::now(); // what is owed is merged now, not after the back-off
    {
        const std::lock_guard<std::mutex> lock(desk.mutex);
        if (desk.owed.empty() && mergedCount(desk.returned) == 0)
            desk.returning = false; // nothing was owed: no return to record
    }
    if (!desk.outageSaid)
        return;
    desk.outageSaid = false;
    storeSay("the teams database can be used again");
}

// A failure that waiting may mend is an outage; only one the server
// proved permanent means the setting can never work, and the kiosk must not
// carry on as if it might. `forNow` is the link's classing of its last
// failure, or false for what the kiosk found wrong itself.
bool failedAs(Desk& desk, const std::string& message, bool forNow) {
    if (forNow) {
        unreachable(desk, message);
        return false;
    }
    const std::lock_guard<std::mutex> lock(desk.mutex);
    desk.refusal = message;
    return false;
}

// The pool as the database leases it, less the names used meanwhile.
void takeLeases(Desk& desk, const std::vector<CodeName>& held) {
    {
        const std::lock_guard<std::mutex> lock(desk.mutex);
        desk.pool.event = desk.event;
        desk.pool.kiosk = desk.identity.id;
        desk.pool.names.clear();
        for (const CodeName name : held) {
            if (!nameHeld(desk, name)) // used meanwhile
                desk.pool.names.push_back(name);
        }
    }
    saveLeasesOf(desk);
}

// Entries of another database (TOVAQUILL_TEAMS now names another event)
// are never applied here: they go aside, and standard error says so.
void setAsideOthers(Desk& desk) {
    std::vector<JournalEntry> others;
    {
        const std::lock_guard<std::mutex> lock(desk.mutex);
        for (auto at = desk.owed.begin(); at != desk.owed.end();) {
            if (at->kind != EntryKind::Legacy && at->event != desk.event) {
                others.push_back(*at);
                at = desk.owed.erase(at);
            } else {
                ++at;
            }
        }
    }
    if (others.empty())
        return;
    {
        const std::lock_guard<std::mutex> lock(desk.mutex);
        desk.returned.aside += static_cast<int>(others.size());
        desk.mergedEver.aside += static_cast<int>(others.size());
    }
    std::string lines;
    for (const JournalEntry& entry : others)
        lines += journalLine(entry);
    const std::string asidePath = desk.files.journal + ".other-database";
    std::string reason;
    if (appendDurably(asidePath, lines, reason) &&
        removeFromJournal(desk.files.journal, others, reason))
        storeSay(std::to_string(others.size()) + " entries of " + desk.files.journal +
                 " belong to another teams database and are never written to this one; they are "
                 "kept in " +
                 asidePath);
    else
        storeSay(std::to_string(others.size()) + " entries of " + desk.files.journal +
                 " belong to another teams database and cannot be set aside (" + reason +
                 "); they are not written to this one");
}

// The server's clock, read on every new connection: what this kiosk stamps
// on its entries from then on, and what a start in an outage finds in the
// copy's file.
bool readClock(Desk& desk) {
    if (desk.link.clockRead)
        return true;
    if (!pgReadServerClock(desk.link))
        return false;
    bool off = false;
    int64_t ahead = 0;
    {
        const std::lock_guard<std::mutex> lock(desk.mutex);
        ahead = std::llround(desk.link.serverAhead - desk.clockSkew);
        desk.copyDirty = desk.copyDirty || !desk.copy.clockKnown || desk.copy.serverAhead != ahead;
        desk.copy.clockKnown = true;
        desk.copy.serverAhead = ahead;
        off = std::llabs(ahead) > kClockOffSeconds && !desk.clockSaid;
        desk.clockSaid = desk.clockSaid || off;
    }
    desk.copyDue.notify_one();
    if (off)
        storeSay("this kiosk's clock is " + std::to_string(std::llabs(ahead)) + " s " +
                 (ahead > 0 ? "behind" : "ahead of") +
                 " the teams database's; what it writes there is stamped on the database's "
                 "clock all the same");
    return true;
}

// Connects, makes or checks the tables, agrees on the tasks, loads the teams
// into the copy (with their loading lines, unless the copy gave them) and
// takes the kiosk's leases, topped up before any welcome, so that names are
// handed out in one order whatever the timing.
bool bringUp(Desk& desk) {
    PgLink& link = desk.link;
    const bool connected = pgConnect(link);
    if (link.unverifiedRemote && !desk.unverifiedSaid) {
        desk.unverifiedSaid = true;
        storeSay("warning: TOVAQUILL_TEAMS reaches " + link.host +
                 " without verifying who answers (no sslmode=verify-full with the event's "
                 "sslrootcert): whoever answers in its place on the network reads and writes the "
                 "teams");
    }
    // A certificate that cannot be verified at the kiosk's start is a
    // setting; found later, an outage that is said again while it lasts.
    if (!connected && link.certificateFailed && !desk.firstTryDone)
        return failedAs(desk,
                        "TOVAQUILL_TEAMS: the teams database's certificate could not be verified, "
                        "or it names another host (" +
                            link.lastError +
                            "); give the kiosk the event's certificate authority as sslrootcert",
                        false);
    if (!connected)
        return failedAs(desk,
                        "TOVAQUILL_TEAMS: cannot connect to the teams database: " + link.lastError,
                        link.forNow || link.certificateFailed);
    std::string failure;
    link.forNow = false; // a check of the tables that fails by itself is a setting
    if (!preparePgSchema(link, failure))
        return failedAs(desk, "TOVAQUILL_TEAMS: " + failure, link.forNow);
    std::string recorded;
    link.forNow = false;
    switch (agreePgTasks(link, desk.fingerprint, desk.tasksText, recorded)) {
    case TasksAgreement::Agreed:
        break;
    case TasksAgreement::Differs:
        return failedAs(desk,
                        "TOVAQUILL_TEAMS: this kiosk's tasks (fingerprint " + desk.fingerprint +
                            ") are not the ones the other kiosks of the teams database show (" +
                            recorded +
                            "); give every kiosk the same tasks file, or, to change the "
                            "event's tasks, stop every kiosk first, then run "
                            "'tovaquill-teams --forget-tasks' with this TOVAQUILL_TEAMS to let "
                            "the next kiosk that starts record its own",
                        false);
    case TasksAgreement::Failed:
        return failedAs(
            desk, "TOVAQUILL_TEAMS: cannot compare the tasks with the teams database: " + recorded,
            link.forNow);
    }
    std::string event;
    uint64_t mark = 0;
    PgResult rows;
    std::vector<CodeName> held;
    link.forNow = false;
    if (!pgEvent(link, event) || !pgChangeMark(link, mark) || !(rows = pgAllTeams(link)) ||
        !pgTopUpLeases(link, desk.identity.id, kLeasePoolSize, held))
        return failedAs(desk, "TOVAQUILL_TEAMS: cannot read the teams: " + link.lastError,
                        link.forNow);
    if (!readClock(desk))
        return failedAs(desk, "TOVAQUILL_TEAMS: cannot read the teams: " + link.lastError,
                        link.forNow);
    desk.followedPid = PQbackendPID(link.conn); // the copy is of this connection's server
    const int count = PQntuples(rows.get());
    std::vector<CopiedTeam> teams;
    teams.reserve(static_cast<size_t>(count));
    for (int row = 0; row < count; ++row)
        teams.push_back(copiedTeamFromRow(rows.get(), row));
    bool showLines = false;
    {
        const std::lock_guard<std::mutex> lock(desk.mutex);
        showLines = !desk.linesShown;
    }
    if (showLines) {
        std::string trace;
        trace.reserve(kTraceChunk + 64);
        for (int row = 0; row < count; ++row) {
            int64_t id = 0;
            traceLoadedTeam(trace, teamFromRow(rows.get(), row, id), stdout);
        }
        fwrite(trace.data(), 1, trace.size(), stdout);
        fflush(stdout);
    }
    {
        const std::lock_guard<std::mutex> lock(desk.mutex);
        desk.event = event;
        replaceCopy(desk.copy, std::move(teams));
        desk.copy.event = event;
        desk.copy.mark = mark;
        desk.copyDirty = true;
        desk.ready = true;
        if (showLines) {
            desk.linesShown = true;
            desk.loaded = static_cast<size_t>(count);
        }
    }
    rows.reset();
    malloc_trim(0); // the whole read is freed: give it back, the copy is a fraction of it
    desk.copyDue.notify_one();
    setAsideOthers(desk);
    takeLeases(desk, held);
    return true;
}

// The copy, brought up to date from the database.
bool follow(Desk& desk) {
    uint64_t since = 0;
    {
        const std::lock_guard<std::mutex> lock(desk.mutex);
        since = desk.copy.mark;
    }
    // On a new connection the server may have crashed or failed over: the
    // transaction numbers it gave out just before, never written, may be
    // given out again below the mark. A reconnect reads that far back.
    const bool reconnected =
        pgEnsure(desk.link) && PQbackendPID(desk.link.conn) != desk.followedPid;
    if (reconnected)
        since = since > kReconnectMargin ? since - kReconnectMargin : 0;
    std::vector<CopiedTeam> changed;
    std::vector<int64_t> gone;
    uint64_t next = 0;
    if (!pgChangedTeams(desk.link, since, changed, gone, next) || !readClock(desk))
        return false;
    desk.followedPid = PQbackendPID(desk.link.conn);
    desk.nextFollow = StoreClock::now() + kFollowEvery;
    bool dirty = false;
    {
        const std::lock_guard<std::mutex> lock(desk.mutex);
        // A newer mark alone is no reason to rewrite the file: an older one
        // only reads a little more at the next start.
        for (const CopiedTeam& team : changed)
            dirty = applyToCopy(desk.copy, team) || dirty;
        for (const int64_t id : gone)
            dirty = removeFromCopy(desk.copy, id) || dirty;
        desk.copy.mark = next;
        desk.copyDirty = desk.copyDirty || dirty;
    }
    if (dirty)
        desk.copyDue.notify_one();
    return true;
}

// What a batch added to the return's totals, said before its entries leave
// the journal: whoever sees it emptied has heard of its conflicts.
void sayConflicts(const MergeTotals& before, const MergeTotals& after) {
    if (after.conflicts > before.conflicts)
        storeSay(std::to_string(after.conflicts - before.conflicts) +
                 " confirmation(s) made from an out-of-date copy of the teams could not be "
                 "written over newer progress; 'tovaquill-teams' lists them as conflicts");
    if (after.taken > before.taken)
        storeSay(std::to_string(after.taken - before.taken) +
                 " team(s) welcomed while the database could not be reached could not be made: "
                 "the name was taken; 'tovaquill-teams' lists them as conflicts");
}

// One batch of what is owed, oldest first; it leaves the journal once
// written, in one rewrite.
bool mergeBatch(Desk& desk) {
    std::vector<JournalEntry> batch;
    bool record = false;
    size_t written = 0;
    MergeTotals totals;
    {
        const std::lock_guard<std::mutex> lock(desk.mutex);
        written = desk.written;
        for (size_t n = 0; n < desk.owed.size() && n < (written > 0 ? written : kMergeBatch); ++n)
            batch.push_back(desk.owed[n]);
        record = desk.returning;
        totals = desk.returned;
    }
    // A return whose entries all went aside is recorded all the same.
    const bool recordOnly = batch.empty() && record && mergedCount(totals) > 0 && !desk.recorded;
    if (batch.empty() && !recordOnly)
        return true;
    // Written already, before a catch-up that failed: only the catch-up is
    // left, and the counts stay as that write made them.
    if (written == 0) {
        const MergeTotals before = totals;
        if (!pgMergeBatch(desk.link, {desk.identity.id, desk.kioskName}, batch,
                          static_cast<double>(desk.copy.serverAhead), record, totals)) {
            unreachable(desk, desk.link.lastError);
            return false;
        }
        reached(desk);
        sayConflicts(before, totals);
        const std::lock_guard<std::mutex> lock(desk.mutex);
        MergeTotals& ever = desk.mergedEver;
        ever.welcomes += totals.welcomes - before.welcomes;
        ever.moves += totals.moves - before.moves;
        ever.repeats += totals.repeats - before.repeats;
        ever.conflicts += totals.conflicts - before.conflicts;
        ever.taken += totals.taken - before.taken;
        desk.returned = totals;
        desk.written = batch.size();
        desk.recorded = record;
    }
    // Answers from the copy put only what is owed on top: were the entries to
    // leave before the copy has them, a database gone in between would show
    // their teams as they were. Kept owed, they leave after a catch-up that
    // worked.
    if (!follow(desk)) {
        unreachable(desk, desk.link.lastError);
        return false;
    }
    std::string reason;
    if (!batch.empty() && !removeFromJournal(desk.files.journal, batch, reason))
        storeSay("cannot take written entries out of " + desk.files.journal + " (" + reason +
                 "); writing them again later changes nothing");
    bool returned = false;
    {
        const std::lock_guard<std::mutex> lock(desk.mutex);
        desk.owed.erase(desk.owed.begin(), desk.owed.begin() + static_cast<long>(batch.size()));
        desk.written = 0;
        if (desk.owed.empty() && desk.returning) {
            returned = true;
            totals = desk.returned;
            desk.returning = false;
            desk.returned = MergeTotals{};
            desk.recorded = false;
        }
    }
    if (returned)
        storeSay("the journal " + desk.files.journal +
                 " is written to the teams database: " + mergeTotalsText(totals));
    return true;
}

// Gives back to the walk a team its players were never given: the kiosk
// had stopped waiting and answered from the copy.
void takeBack(Desk& desk, const Team& made) {
    if (pgTakeBackTeam(desk.link, made.storeKey))
        return;
    storeSay("a team (" + formatCodeName(made.codeName) +
             ") was made after the kiosk had stopped waiting for it and cannot be taken back (" +
             desk.link.lastError + "); nobody was given its name");
}

// The moment the players stop waiting for `question`, by this clock: a
// kiosk that can answer from its copy waits a second.
double deadlineOf(Desk& desk, const Question& question) {
    bool fallback = false;
    {
        const std::lock_guard<std::mutex> lock(desk.mutex);
        fallback = desk.copy.known && !desk.pool.names.empty();
    }
    const auto wait = fallback ? std::chrono::duration_cast<StoreClock::duration>(kOfflineAfter)
                               : std::chrono::duration_cast<StoreClock::duration>(kAnswerDeadline);
    // A margin for the answer's way back.
    const auto until = question.asked + wait - std::chrono::milliseconds(250);
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
               .count() +
           std::chrono::duration<double>(until - StoreClock::now()).count();
}

WelcomeToken tokenOf(const Desk& desk, uint64_t number) {
    return WelcomeToken{desk.identity.id, number, desk.kioskName};
}

// A welcome whose answer was lost on the way back may have made a team that
// nobody was given: taken back once the database answers, before the next
// welcome, which would take its place as the kiosk's last.
bool takeBackLostWelcome(Desk& desk) {
    if (desk.lostWelcome == 0)
        return true;
    bool takenBack = false;
    if (!pgTakeBackWelcome(desk.link, tokenOf(desk, desk.lostWelcome), takenBack)) {
        unreachable(desk, desk.link.lastError);
        return false;
    }
    if (takenBack)
        storeSay("a team made by a welcome whose answer never reached this kiosk was taken back; "
                 "nobody was given its name");
    desk.lostWelcome = 0;
    return true;
}

StoreAnswer ask(Desk& desk, const Question& question) {
    StoreAnswer answer;
    if (question.create) {
        // Numbered by the start and the question: never the same twice.
        const uint64_t number = desk.identity.starts << 32 | (question.id & 0xffffffffu);
        answer.outcome = pgCreateTeam(desk.link, tokenOf(desk, number), question.firstTask,
                                      deadlineOf(desk, question), answer.team)
                             ? StoreOutcome::Made
                             : StoreOutcome::Unreachable;
        if (answer.outcome == StoreOutcome::Unreachable && !pgMadeNothing(desk.link))
            desk.lostWelcome = number;
    } else {
        switch (pgFindTeam(desk.link, question.name, answer.team)) {
        case PgFound::Found:
            answer.outcome =
                answer.team.taskIndex == -1 ? StoreOutcome::Finished : StoreOutcome::Found;
            break;
        case PgFound::None:
            answer.outcome = StoreOutcome::NoSuchTeam;
            break;
        case PgFound::Failed:
            answer.outcome = StoreOutcome::Unreachable;
            break;
        }
    }
    if (answer.outcome == StoreOutcome::Unreachable)
        unreachable(desk, desk.link.lastError);
    else
        reached(desk);
    return answer;
}

void answerWith(Desk& desk, const Question& question, StoreAnswer answer) {
    bool unwanted = false;
    {
        const std::lock_guard<std::mutex> lock(desk.mutex);
        if (answer.outcome == StoreOutcome::Made || answer.outcome == StoreOutcome::Found ||
            answer.outcome == StoreOutcome::Finished) {
            CopiedTeam row;
            row.id = answer.team.storeKey;
            row.name = answer.team.codeName;
            row.taskIndex = answer.team.taskIndex;
            row.taskCounter = answer.team.taskCounter;
            row.damaged = answer.team.damaged;
            // Fresher than the copy: the database's own.
            desk.copyDirty = applyToCopy(desk.copy, row) || desk.copyDirty;
            desk.copyDue.notify_one();
        }
        if (!question.create && answer.outcome != StoreOutcome::Unreachable)
            addOwed(desk, question.name, answer.outcome, answer.team);
        unwanted = desk.offline == question.id || question.id != desk.asked;
        if (!unwanted) {
            desk.answered = question.id;
            desk.latest = answer;
            ++desk.news;
        }
    }
    if (unwanted && answer.outcome == StoreOutcome::Made)
        takeBack(desk, answer.team);
    desk.heard.notify_all(); // unlocked: the waiter must not wake into a held mutex
}

// Work the worker takes up by itself, at the back-off's pace: the store to
// bring up, entries to merge. A store refused as set has none left.
bool behind(const Desk& desk) {
    return desk.refusal.empty() && (!desk.ready || !desk.owed.empty());
}

// Up and usable: the kiosk has its copy, leases and heartbeat to keep.
bool serving(const Desk& desk) {
    return desk.ready && desk.refusal.empty();
}

// The organiser's page shows kiosks that went quiet. Never in the way of a
// visit: only when no question waits, and a failure is left for the next.
// An outage is the visits' to notice and end.
void sayAlive(Desk& desk) {
    if (StoreClock::now() < desk.nextHeard)
        return;
    desk.nextHeard = StoreClock::now() + std::chrono::seconds(kKioskHeardEverySeconds);
    pgKioskHeard(desk.link, desk.identity.id, desk.kioskName);
}

// What the worker does when no player waits: the copy, the leases, the
// heartbeat. In an outage, the copy's catch-up is the try that tells the
// database is back, at the back-off's pace.
void chores(Desk& desk) {
    if (desk.outageSaid && StoreClock::now() < desk.nextTry)
        return;
    if (desk.outageSaid || StoreClock::now() >= desk.nextFollow) {
        if (!follow(desk)) {
            unreachable(desk, desk.link.lastError);
            return;
        }
        reached(desk);
    }
    size_t leased = 0;
    {
        const std::lock_guard<std::mutex> lock(desk.mutex);
        leased = desk.pool.names.size();
    }
    if (leased < static_cast<size_t>(kLeasePoolSize) / 2) {
        std::vector<CodeName> held;
        if (pgTopUpLeases(desk.link, desk.identity.id, kLeasePoolSize, held))
            takeLeases(desk, held);
    }
    sayAlive(desk);
}

// One turn of the worker: whatever is due, in order.
void work(Desk& desk) {
    std::optional<Question> question;
    bool storeWork = false;
    {
        std::unique_lock<std::mutex> lock(desk.mutex);
        // Players who just confirmed may log in again at once: their move
        // goes before the question, and it is only the worker's once kept.
        desk.allKept.wait(lock, [&desk] { return desk.unkept.empty(); });
        question = desk.question;
        desk.question.reset();
        if (question && desk.offline == question->id)
            question.reset(); // answered from the copy already
        storeWork = behind(desk);
    }
    if (!question && !storeWork) {
        chores(desk);
        return;
    }
    bool up = (desk.ready || bringUp(desk)) && takeBackLostWelcome(desk);
    if (question) {
        // The players first: what is still owed is added to the database's
        // answer, and merged afterwards, a batch between two questions.
        const StoreAnswer answer =
            up ? ask(desk, *question) : StoreAnswer{StoreOutcome::Unreachable, {}};
        up = answer.outcome != StoreOutcome::Unreachable;
        answerWith(desk, *question, answer);
    }
    up = up && mergeBatch(desk);
    if (up && !question)
        reached(desk);
    if (up)
        chores(desk);
}

// When the copy, the leases or the heartbeat are next due.
StoreClock::time_point choresAt(const Desk& desk) {
    return desk.outageSaid ? desk.nextTry : std::min(desk.nextHeard, desk.nextFollow);
}

bool due(const Desk& desk) {
    if (desk.question)
        return true; // players wait: one try now, whatever the back-off says
    if (serving(desk) && StoreClock::now() >= choresAt(desk))
        return true;
    return behind(desk) && StoreClock::now() >= desk.nextTry;
}

StoreClock::time_point wakeAt(const Desk& desk) {
    return behind(desk) ? desk.nextTry : choresAt(desk);
}

} // namespace

void runWorker(const std::shared_ptr<Desk>& shared) {
    Desk& desk = *shared;
    std::unique_lock<std::mutex> lock(desk.mutex);
    while (!desk.stopping) {
        if (!due(desk)) {
            if (serving(desk) || behind(desk))
                desk.wake.wait_until(lock, wakeAt(desk));
            else
                desk.wake.wait(lock);
            continue;
        }
        lock.unlock();
        work(desk);
        lock.lock();
        desk.firstTryDone = true;
        desk.firstTried.notify_all();
    }
    // A last chance for what is owed, on a link that answers.
    bool flush = desk.ready && !desk.owed.empty() && desk.link.conn != nullptr;
    lock.unlock();
    while (flush) {
        flush = mergeBatch(desk);
        lock.lock();
        flush = flush && !desk.owed.empty();
        lock.unlock();
    }
    pgClose(desk.link);
    lock.lock();
    desk.stopped = true;
    desk.workerGone.notify_all();
}
