// The database store's side that needs no database: answers from the copy
// and the journal, and the keeper that puts what the players were shown on
// the disk before they see it (and nothing else, so that nothing else on
// the disk delays a success screen).
#include "teams/store_desk.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace {

// Serialises writes of the pool's file, so the last one written is the
// newest pool (the keeper takes names, the worker adds them).
std::mutex poolFileMutex;

Team teamOf(const CopiedTeam& copied) {
    Team team;
    team.reserved = 0;
    team.codeName = copied.name;
    team.taskIndex = copied.taskIndex;
    team.taskCounter = copied.taskCounter;
    team.damaged = copied.damaged;
    team.storeKey = copied.id;
    return team;
}

// Whether `entry` speaks of this database: a legacy entry names none.
bool ours(const Desk& desk, const JournalEntry& entry) {
    return entry.kind == EntryKind::Legacy || entry.event == desk.event;
}

// One entry on top of what is known of the team carrying its name.
void addEntry(const Desk& desk, const JournalEntry& entry, CodeName name, bool& known, Team& team) {
    if (!ours(desk, entry) || !(entry.name == name))
        return;
    if (entry.kind == EntryKind::Welcome) {
        if (known)
            return; // the name was taken after all: the merge keeps a conflict
        team = Team{};
        team.reserved = 0;
        team.codeName = name;
        team.taskIndex = entry.fromTask;
        team.taskCounter = 1;
        team.storeKey = 1; // made here; the database gives it its row
        known = true;
        return;
    }
    if (!known || team.damaged || team.taskIndex != entry.fromTask)
        return; // a move the merge will keep as a conflict
    if (entry.kind == EntryKind::Legacy && team.storeKey != entry.teamId)
        return;
    team.taskIndex = entry.toTask;
    ++team.taskCounter;
}

StoreOutcome outcomeOf(bool known, const Team& team) {
    if (!known)
        return StoreOutcome::NoSuchTeam;
    return team.taskIndex == -1 ? StoreOutcome::Finished : StoreOutcome::Found;
}

void addJournal(const Desk& desk, CodeName name, bool& known, Team& team) {
    for (const JournalEntry& entry : desk.owed)
        addEntry(desk, entry, name, known, team);
    for (const KeepJob& job : desk.unkept)
        addEntry(desk, job.entry, name, known, team);
}

} // namespace

void storeSay(const std::string& line) {
    fprintf(stderr, "tovaquill: %s\n", line.c_str());
    fflush(stderr);
}

int64_t serverNow(const Desk& desk) {
    const double kiosk = static_cast<double>(time(nullptr)) + desk.clockSkew;
    return static_cast<int64_t>(kiosk) + (desk.copy.clockKnown ? desk.copy.serverAhead : 0);
}

JournalEntry newEntry(Desk& desk, EntryKind kind, CodeName name) {
    JournalEntry entry;
    entry.kind = kind;
    entry.seq = ++desk.nextSeq;
    entry.event = desk.event;
    entry.kiosk = desk.identity.id;
    entry.when = serverNow(desk);
    entry.name = name;
    return entry;
}

bool nameHeld(const Desk& desk, CodeName name) {
    if (findInCopy(desk.copy, name) != nullptr)
        return true;
    const auto welcomes = [name](const JournalEntry& entry) {
        return entry.kind == EntryKind::Welcome && entry.name == name;
    };
    return std::any_of(desk.owed.begin(), desk.owed.end(), welcomes) ||
           std::any_of(desk.unkept.begin(), desk.unkept.end(),
                       [&](const KeepJob& job) { return welcomes(job.entry); });
}

StoreOutcome lookUpOffline(const Desk& desk, CodeName name, Team& team) {
    bool known = false;
    if (const CopiedTeam* copied = findInCopy(desk.copy, name)) {
        team = teamOf(*copied);
        known = true;
    }
    addJournal(desk, name, known, team);
    return outcomeOf(known, team);
}

void addOwed(const Desk& desk, CodeName name, StoreOutcome& outcome, Team& team) {
    bool known = outcome == StoreOutcome::Found || outcome == StoreOutcome::Finished;
    addJournal(desk, name, known, team);
    outcome = outcomeOf(known, team);
}

bool answerOffline(Desk& desk) {
    const Question& question = desk.newest;
    if (!desk.copy.known || desk.event.empty() || desk.offline == question.id)
        return false;
    if (!question.create) {
        Team team;
        const StoreOutcome outcome = lookUpOffline(desk, question.name, team);
        desk.offline = question.id;
        desk.answered = question.id;
        desk.latest = StoreAnswer{outcome, team};
        return true;
    }
    // A leased name that a team holds after all (a lease file from another
    // time, or edited) is dropped, never handed out a second time.
    while (!desk.pool.names.empty() && nameHeld(desk, desk.pool.names.front()))
        desk.pool.names.pop_front();
    if (desk.pool.names.empty())
        return false; // every leased name is used: the welcome waits for the database
    const CodeName name = desk.pool.names.front();
    desk.pool.names.pop_front();
    JournalEntry welcome = newEntry(desk, EntryKind::Welcome, name);
    welcome.fromTask = question.firstTask;
    welcome.toTask = question.firstTask;
    desk.unkept.push_back({welcome, question.id});
    desk.offline = question.id;
    desk.answered = 0; // the database's failure is not the answer: the keeper's is
    desk.keep.notify_one();
    return true;
}

void saveLeasesOf(Desk& desk) {
    const std::lock_guard<std::mutex> file(poolFileMutex);
    LeasePool pool;
    {
        const std::lock_guard<std::mutex> lock(desk.mutex);
        pool = desk.pool;
    }
    std::string reason;
    if (!saveLeasePool(desk.files.pool, pool, reason))
        storeSay("cannot write the leased code names to " + desk.files.pool + " (" + reason +
                 "); after a restart in an outage the kiosk welcomes fewer teams");
}

namespace {

// Keeps one entry; for a welcome, first the pool without its name, so a
// crash can lose a leased name but never hand it out twice.
bool keepEntry(Desk& desk, const KeepJob& job) {
    if (job.entry.kind == EntryKind::Welcome)
        saveLeasesOf(desk);
    std::string reason;
    if (appendToJournal(desk.files.journal, job.entry, reason))
        return true;
    if (job.entry.kind == EntryKind::Welcome) {
        storeSay("cannot keep a welcome in " + desk.files.journal + " (" + reason +
                 "); the players are told the teams cannot be reached");
        return false;
    }
    storeSay("cannot keep a confirmed move in " + desk.files.journal + " (" + reason +
             "); the players are told it is not confirmed");
    return false;
}

} // namespace

void runKeeper(const std::shared_ptr<Desk>& shared) {
    Desk& desk = *shared;
    std::unique_lock<std::mutex> lock(desk.mutex);
    for (;;) {
        if (desk.unkept.empty()) {
            if (desk.keeperStopping)
                return;
            desk.keep.wait(lock);
            continue;
        }
        const KeepJob job = desk.unkept.front();
        lock.unlock();
        const bool kept = keepEntry(desk, job);
        lock.lock();
        desk.unkept.pop_front();
        if (kept) {
            desk.owed.push_back(job.entry);
            ++desk.keptEver;
        }
        if (job.entry.kind != EntryKind::Welcome)
            desk.lastMoveLost = !kept;
        if (job.entry.kind == EntryKind::Welcome && job.question == desk.asked) {
            desk.answered = job.question;
            desk.latest =
                StoreAnswer{kept ? StoreOutcome::Made : StoreOutcome::Unreachable, Team{}};
            if (kept) {
                bool known = false;
                addEntry(desk, job.entry, job.entry.name, known, desk.latest.team);
            }
        }
        ++desk.news;
        desk.wake.notify_one();
        if (desk.unkept.empty())
            desk.allKept.notify_all();
        desk.heard.notify_all();
    }
}
