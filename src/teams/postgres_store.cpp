// The database store's face to the game: what the frame thread calls. It
// only asks and polls; its threads (store_desk.h) do the waiting.
#include "teams/postgres_store.h"

#include "teams/pg_kiosks.h"
#include "teams/place_names.h"
#include "teams/save_file.h"
#include "teams/store_desk.h"

#include <algorithm>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

// The leases file as read, less the names a team or another lease line
// holds already: a file from another time, or edited, never makes a welcome
// hand out a taken name. Under the mutex, with the copy and journal loaded.
void takeLeasePool(Desk& desk, const LeasePool& pool) {
    desk.pool.names.clear();
    size_t dropped = 0;
    for (const CodeName name : pool.names) {
        const bool again = std::find(desk.pool.names.begin(), desk.pool.names.end(), name) !=
                           desk.pool.names.end();
        if (again || nameHeld(desk, name)) {
            ++dropped;
            continue;
        }
        desk.pool.names.push_back(name);
    }
    if (dropped > 0)
        storeSay(std::to_string(dropped) + " leased code name(s) in " + desk.files.pool +
                 " are taken already or listed twice; the kiosk leaves them out");
}

// How long finish() gives the worker to write what is owed.
constexpr auto kFinishGrace = std::chrono::seconds(2);

struct PostgresStore final : TeamStore {
    std::shared_ptr<Desk> desk = std::make_shared<Desk>();
    std::thread keeper; // these three start in start(), once the desk holds what they read
    std::thread worker;
    std::thread copyWriter;
    bool finished = false;
    uint64_t newsSeen = 0; // when answer() or kept() last said "not yet"

    ~PostgresStore() override {
        stopKeeper();
        stopWorker();
        stopCopyWriter();
    }

    bool start(const std::string& fingerprint, const std::string& tasksText) override;
    void loadFromCopy();
    size_t load() override;
    StoreQuestion askCreate(int32_t firstTask) override;
    StoreQuestion askFind(const std::string& text) override;
    StoreAnswer answer(StoreQuestion question) override;
    void advance(Team& team, int32_t shownTask, int32_t nextTask) override;
    bool kept() override;
    bool moveLost() override;
    void awaitNews(double seconds) override;
    void savePoint() override {}
    bool usable() override;
    void finish() override;

    StoreQuestion post(const Question& question);
    void stopKeeper();
    void stopWorker();
    void stopCopyWriter();
};

bool PostgresStore::start(const std::string& fingerprint, const std::string& tasksText) {
    desk->fingerprint = fingerprint;
    desk->tasksText = tasksText;
    const KioskFiles& files = desk->files;
    if (!readKioskIdentity(files.identity, desk->identity))
        return false;
    const std::vector<JournalEntry> earlier = openJournal(files.journal);
    TeamCopy copy = loadCopy(files.copy);
    LeasePool pool = loadLeasePool(files.pool);
    std::unique_lock<std::mutex> lock(desk->mutex);
    desk->owed.insert(desk->owed.begin(), earlier.begin(), earlier.end());
    // A start's numbers come after every number of the starts before.
    desk->nextSeq = desk->identity.starts << 32;
    desk->copy = std::move(copy);
    desk->event = desk->copy.event;
    // Names leased to another identity (this kiosk's before its identity
    // file was lost) are that identity's: a welcome under one could not be
    // written.
    const bool ownLeases =
        pool.kiosk.empty() ? desk->identity.starts > 1 : pool.kiosk == desk->identity.id;
    if (pool.event == desk->event && ownLeases)
        takeLeasePool(*desk, pool);
    desk->pool.event = desk->event;
    desk->pool.kiosk = desk->identity.id;
    keeper = std::thread(runKeeper, desk);
    copyWriter = std::thread(runCopyWriter, desk);
    // What the journal holds from before is merged as a return: its counts
    // are the kiosk's last merge.
    desk->returning = !desk->owed.empty();
    worker = std::thread(runWorker, desk);
    desk->firstTried.wait(lock, [this] { return desk->firstTryDone; });
    const bool refused = !desk->refusal.empty();
    if (refused)
        storeSay(desk->refusal);
    else if (!desk->ready && desk->copy.known)
        loadFromCopy();
    lock.unlock();
    // Written once the start is sure: a refused kiosk leaves its directory
    // as it was.
    if (!refused && saveKioskIdentity(files.identity, desk->identity))
        return true;
    stopWorker();
    {
        const std::lock_guard<std::mutex> leave(desk->mutex);
        desk->copyDirty = false; // the directory stays as it was
    }
    stopCopyWriter();
    return false;
}

// A start in an outage: the loading lines of the copy, with the teams
// welcomed here that the journal still holds. Under the mutex.
void PostgresStore::loadFromCopy() {
    std::string trace;
    trace.reserve(kTraceChunk + 64);
    size_t count = 0;
    for (const CopiedTeam& copied : desk->copy.teams) {
        Team team;
        team.codeName = copied.name;
        team.damaged = copied.damaged;
        traceLoadedTeam(trace, team, stdout);
        ++count;
    }
    for (const JournalEntry& entry : desk->owed) {
        if (entry.kind != EntryKind::Welcome || entry.event != desk->event)
            continue;
        Team team;
        team.codeName = entry.name;
        traceLoadedTeam(trace, team, stdout);
        ++count;
    }
    fwrite(trace.data(), 1, trace.size(), stdout);
    fflush(stdout);
    desk->linesShown = true;
    desk->loaded = count;
}

size_t PostgresStore::load() {
    const std::lock_guard<std::mutex> lock(desk->mutex);
    return desk->loaded; // loaded by start(), or later by the worker
}

StoreQuestion PostgresStore::post(const Question& question) {
    StoreQuestion id = 0;
    {
        const std::lock_guard<std::mutex> lock(desk->mutex);
        desk->newest = question;
        desk->newest.id = id = ++desk->asked;
        desk->newest.asked = StoreClock::now();
        desk->question = desk->newest;
    }
    desk->wake.notify_one();
    return id;
}

StoreQuestion PostgresStore::askCreate(int32_t firstTask) {
    Question question;
    question.create = true;
    question.firstTask = firstTask;
    return post(question);
}

StoreQuestion PostgresStore::askFind(const std::string& text) {
    CodeName name;
    if (!parseCodeName(text, name)) {
        const std::lock_guard<std::mutex> lock(desk->mutex);
        desk->question.reset();
        desk->answered = ++desk->asked;
        desk->latest = StoreAnswer{StoreOutcome::NotACode, {}};
        return desk->asked;
    }
    Question question;
    question.name = name;
    return post(question);
}

StoreAnswer PostgresStore::answer(StoreQuestion question) {
    StoreAnswer answer;
    {
        const std::lock_guard<std::mutex> lock(desk->mutex);
        if (question == 0 || question != desk->asked) {
            newsSeen = desk->news;
            return answer;
        }
        // The database cannot say, or has not said for a second: the copy
        // answers, when the kiosk has one.
        const bool failed =
            question == desk->answered && desk->latest.outcome == StoreOutcome::Unreachable;
        const bool late =
            question != desk->answered && StoreClock::now() - desk->newest.asked >= kOfflineAfter;
        if ((failed || late) && desk->offline != question)
            answerOffline(*desk);
        if (question != desk->answered) {
            newsSeen = desk->news;
            return answer;
        }
        answer = desk->latest;
        desk->answered = 0; // handed over once
    }
    if (answer.outcome == StoreOutcome::NoSuchTeam)
        noSuchTeam(); // the trace line, on the frame thread, when the visit hears it
    return answer;
}

void PostgresStore::advance(Team& team, int32_t shownTask, int32_t nextTask) {
    if (team.storeKey <= 0 || team.taskIndex != shownTask)
        return;
    team.taskIndex = nextTask;
    ++team.taskCounter;
    const std::lock_guard<std::mutex> lock(desk->mutex);
    desk->lastMoveLost = false;
    JournalEntry move = newEntry(*desk, EntryKind::Move, team.codeName);
    move.fromTask = shownTask;
    move.toTask = nextTask;
    desk->unkept.push_back({move, 0});
    desk->keep.notify_one();
}

bool PostgresStore::kept() {
    const std::lock_guard<std::mutex> lock(desk->mutex);
    newsSeen = desk->news;
    return desk->unkept.empty();
}

bool PostgresStore::moveLost() {
    const std::lock_guard<std::mutex> lock(desk->mutex);
    return desk->lastMoveLost;
}

void PostgresStore::awaitNews(double seconds) {
    std::unique_lock<std::mutex> lock(desk->mutex);
    desk->heard.wait_for(lock, std::chrono::duration<double>(seconds),
                         [this] { return desk->news != newsSeen; });
}

bool PostgresStore::usable() {
    const std::lock_guard<std::mutex> lock(desk->mutex);
    if (desk->refusal.empty())
        return true;
    if (!finished)
        storeSay(desk->refusal);
    return false;
}

// The disk always answers: everything shown to the players is in the
// journal first.
void PostgresStore::stopKeeper() {
    if (!keeper.joinable())
        return;
    {
        const std::lock_guard<std::mutex> lock(desk->mutex);
        desk->keeperStopping = true;
        desk->keep.notify_one();
    }
    keeper.join();
}

void PostgresStore::stopWorker() {
    if (!worker.joinable())
        return;
    std::unique_lock<std::mutex> lock(desk->mutex);
    desk->stopping = true;
    desk->wake.notify_one();
    // A worker stuck on a silent server is left to the process's end; the
    // Desk it shares stays alive with it.
    if (desk->workerGone.wait_for(lock, kFinishGrace, [this] { return desk->stopped; })) {
        lock.unlock();
        worker.join();
    } else {
        lock.unlock();
        worker.detach();
    }
}

void PostgresStore::stopCopyWriter() {
    if (!copyWriter.joinable())
        return;
    {
        const std::lock_guard<std::mutex> lock(desk->mutex);
        desk->copyWriterStopping = true;
        desk->copyDue.notify_one();
    }
    copyWriter.join();
}

void PostgresStore::finish() {
    stopKeeper();
    stopWorker();
    finished = true;
    std::string names;
    {
        std::unique_lock<std::mutex> lock(desk->mutex);
        for (const JournalEntry& entry : desk->owed) {
            names += names.empty() ? "" : ", ";
            names += formatCodeName(entry.name) +
                     (entry.kind == EntryKind::Welcome
                          ? " (welcomed at " + teamPlaceName(entry.fromTask) + ")"
                          : " (" + teamPlaceName(entry.fromTask) + " confirmed)");
        }
    }
    // What the worker learnt since the copy's last write, for a next start
    // in an outage.
    stopCopyWriter();
    if (!names.empty())
        storeSay("progress not written to the teams database yet, kept in " + desk->files.journal +
                 " for the next start: " + names);
}

} // namespace

bool copiedTask(TeamStore& store, CodeName name, int32_t& task) {
    auto* database = dynamic_cast<PostgresStore*>(&store);
    if (database == nullptr)
        return false;
    const std::lock_guard<std::mutex> lock(database->desk->mutex);
    const CopiedTeam* copied = findInCopy(database->desk->copy, name);
    if (copied == nullptr)
        return false;
    task = copied->taskIndex;
    return true;
}

bool storeTally(TeamStore& store, StoreTally& tally) {
    auto* database = dynamic_cast<PostgresStore*>(&store);
    if (database == nullptr)
        return false;
    const std::lock_guard<std::mutex> lock(database->desk->mutex);
    const MergeTotals& ever = database->desk->mergedEver;
    tally.kept = database->desk->keptEver;
    tally.welcomes = ever.welcomes;
    tally.moves = ever.moves;
    tally.repeats = ever.repeats;
    tally.conflicts = ever.conflicts;
    tally.taken = ever.taken;
    tally.aside = ever.aside;
    return true;
}

void setKioskClockSkew(TeamStore& store, double seconds) {
    if (auto* database = dynamic_cast<PostgresStore*>(&store)) {
        const std::lock_guard<std::mutex> lock(database->desk->mutex);
        database->desk->clockSkew = seconds;
    }
}

std::unique_ptr<TeamStore> makePostgresStore(const char* conninfo, const std::string& directory) {
    auto store = std::make_unique<PostgresStore>();
    if (!directory.empty()) {
        KioskFiles& files = store->desk->files;
        for (std::string* path : {&files.journal, &files.copy, &files.pool, &files.identity})
            *path = directory + "/" + *path;
    }
    store->desk->link.conninfo = conninfo; // before the worker, which owns the link, starts
    store->desk->link.writer = true;
    store->desk->kioskName = kioskName();
    return store;
}
