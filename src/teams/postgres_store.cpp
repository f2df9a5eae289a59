// The database store's three parts: the frame thread asks and polls, never
// waiting on the network or the disk; a keeper thread puts each confirmed
// move in the journal; one worker thread owns the connection and does every
// round trip, in order: bring the store up, write the moves owed, then answer
// the newest question. What they share lives in one Desk, under one mutex,
// and outlives the store when a worker stuck on a silent server is left
// behind at exit.
#include "teams/postgres_store.h"

#include "teams/advance_journal.h"
#include "teams/pg_kiosks.h"
#include "teams/pg_link.h"
#include "teams/pg_rows.h"
#include "teams/pg_schema.h"
#include "teams/pg_tasks.h"
#include "teams/pg_visits.h"
#include "teams/save_file.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <optional>
#include <random>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Reconnection waits: from half a second, doubling, to half a minute, each
// drawn a little shorter or longer so kiosks that lost the server together
// do not knock together.
constexpr double kFirstRetrySeconds = 0.5;
constexpr double kLastRetrySeconds = 30;

// How long finish() gives the worker to write what is owed.
constexpr auto kFinishGrace = std::chrono::seconds(2);

struct Question {
    StoreQuestion id = 0;
    bool create = false;
    int32_t firstTask = 0;
    CodeName name;
};

struct Desk {
    std::string fingerprint;

    std::mutex mutex;
    std::condition_variable wake;  // the worker: work came, or stop
    std::condition_variable told;  // start-up or stop done, a move kept
    std::condition_variable heard; // news for a tool waiting on it
    uint64_t news = 0;             // answers given and moves kept, counted
    std::condition_variable keep;  // the keeper: a move came, or stop
    std::optional<Question> question;
    StoreQuestion asked = 0;
    StoreQuestion answered = 0;
    StoreAnswer latest;
    std::deque<JournalEntry> unkept; // confirmed, not on the disk yet
    std::deque<JournalEntry> owed;   // confirmed, on the disk, not in the database
    bool keeperStopping = false;
    bool stopping = false;
    bool stopped = false;
    bool firstTryDone = false;
    bool ready = false;  // schema checked, tasks agreed, teams loaded
    std::string refusal; // the store can never work as set
    size_t loaded = 0;

    // The worker's own.
    PgLink link;
    Clock::time_point nextTry{};
    double retrySeconds = kFirstRetrySeconds; // the wait after the next failure
    std::minstd_rand jitter{std::random_device{}()};
    bool outageSaid = false;
    std::string kioskName;
    Clock::time_point nextHeard{}; // when to tell the database this kiosk is alive
};

void say(const std::string& line) {
    fprintf(stderr, "tovaquill: %s\n", line.c_str());
    fflush(stderr);
}

// Once per outage: the kiosk carries on, and says so.
void unreachable(Desk& desk, const std::string& why) {
    const double drawn = std::uniform_real_distribution<double>(0.75, 1.25)(desk.jitter);
    desk.nextTry = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                      std::chrono::duration<double>(desk.retrySeconds * drawn));
    desk.retrySeconds = std::min(desk.retrySeconds * 2, kLastRetrySeconds);
    if (desk.outageSaid)
        return;
    desk.outageSaid = true;
    say("the teams database cannot be reached right now (" + why +
        "); the kiosk carries on, keeps confirmed progress in " + journalPath +
        " and writes it when the database is back");
}

void reached(Desk& desk) {
    desk.retrySeconds = kFirstRetrySeconds;
    if (!desk.outageSaid)
        return;
    desk.outageSaid = false;
    say("the teams database can be used again");
}

// A failure that waiting may mend is an outage; anything else means the
// setting can never work, and the kiosk must not carry on as if it might.
bool failedAs(Desk& desk, const std::string& message) {
    if (pgFailedForNow(message)) {
        unreachable(desk, message);
        return false;
    }
    const std::lock_guard<std::mutex> lock(desk.mutex);
    desk.refusal = message;
    return false;
}

// Connects, makes or checks the tables, agrees on the tasks and loads the
// teams with their loading lines.
bool bringUp(Desk& desk) {
    if (!pgConnect(desk.link))
        return failedAs(desk, "TOVAQUILL_TEAMS: cannot connect to the teams database: " +
                                  desk.link.lastError);
    std::string failure;
    if (!preparePgSchema(desk.link, failure))
        return failedAs(desk, "TOVAQUILL_TEAMS: " + failure);
    std::string recorded;
    switch (agreePgTasks(desk.link, desk.fingerprint, recorded)) {
    case TasksAgreement::Agreed:
        break;
    case TasksAgreement::Differs:
        return failedAs(desk, "TOVAQUILL_TEAMS: this kiosk's tasks (fingerprint " +
                                  desk.fingerprint +
                                  ") are not the ones the other kiosks of the teams database "
                                  "show (" +
                                  recorded +
                                  "); give every kiosk the same tasks file, or run "
                                  "'tovaquill-teams --forget-tasks' with this TOVAQUILL_TEAMS "
                                  "to let the next kiosk that starts record its own");
    case TasksAgreement::Failed:
        return failedAs(
            desk, "TOVAQUILL_TEAMS: cannot compare the tasks with the teams database: " + recorded);
    }
    PgResult rows = pgAllTeams(desk.link);
    if (!rows)
        return failedAs(desk, "TOVAQUILL_TEAMS: cannot read the teams: " + desk.link.lastError);
    const int count = PQntuples(rows.get());
    std::string trace;
    trace.reserve(kTraceChunk + 64);
    for (int row = 0; row < count; ++row) {
        int64_t id = 0;
        traceLoadedTeam(trace, teamFromRow(rows.get(), row, id), stdout);
    }
    fwrite(trace.data(), 1, trace.size(), stdout);
    fflush(stdout);
    const std::lock_guard<std::mutex> lock(desk.mutex);
    desk.ready = true;
    desk.loaded = static_cast<size_t>(count);
    return true;
}

// The moves owed, oldest first; each leaves the journal once written.
bool writeOwed(Desk& desk) {
    for (;;) {
        JournalEntry move;
        {
            const std::lock_guard<std::mutex> lock(desk.mutex);
            if (desk.owed.empty())
                return true;
            move = desk.owed.front();
        }
        if (!pgWriteMove(desk.link, move)) {
            unreachable(desk, desk.link.lastError);
            return false;
        }
        std::string reason;
        if (!removeFromJournal(journalPath, move, reason))
            say("cannot take a written move out of " + journalPath + " (" + reason +
                "); writing it again later changes nothing");
        const std::lock_guard<std::mutex> lock(desk.mutex);
        desk.owed.pop_front();
    }
}

StoreAnswer ask(Desk& desk, const Question& question) {
    StoreAnswer answer;
    if (question.create) {
        answer.outcome = pgCreateTeam(desk.link, question.firstTask, answer.team)
                             ? StoreOutcome::Made
                             : StoreOutcome::Unreachable;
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

void answerWith(Desk& desk, StoreQuestion id, const StoreAnswer& answer) {
    {
        const std::lock_guard<std::mutex> lock(desk.mutex);
        if (id != desk.asked)
            return; // the visit moved on
        desk.answered = id;
        desk.latest = answer;
        ++desk.news;
    }
    desk.heard.notify_all(); // unlocked: the waiter must not wake into a held mutex
}

// Work the worker takes up by itself, at the back-off's pace: the store to
// bring up, moves to write. A store refused as set has none left.
bool behind(const Desk& desk) {
    return desk.refusal.empty() && (!desk.ready || !desk.owed.empty());
}

// Up and usable: the kiosk has its heartbeat to keep.
bool serving(const Desk& desk) {
    return desk.ready && desk.refusal.empty();
}

// The organiser's page shows kiosks that went quiet. Never in the way of a
// visit: only when no question waits, and a failure is left for the next.
// An outage is the visits' to notice and end.
void sayAlive(Desk& desk) {
    if (Clock::now() < desk.nextHeard)
        return;
    desk.nextHeard = Clock::now() + std::chrono::seconds(kKioskHeardEverySeconds);
    if (!desk.outageSaid)
        pgKioskHeard(desk.link, desk.kioskName);
}

// One turn of the worker: whatever is due, in order.
void work(Desk& desk) {
    std::optional<Question> question;
    bool storeWork = false;
    {
        std::unique_lock<std::mutex> lock(desk.mutex);
        // Players who just confirmed may log in again at once: their move
        // goes before the question, and it is only the worker's once kept.
        desk.told.wait(lock, [&desk] { return desk.unkept.empty(); });
        question = desk.question;
        desk.question.reset();
        storeWork = behind(desk);
    }
    if (!question && !storeWork) {
        sayAlive(desk); // nothing else was due
        return;
    }
    const bool up = (desk.ready || bringUp(desk)) && writeOwed(desk);
    if (question)
        answerWith(desk, question->id,
                   up ? ask(desk, *question) : StoreAnswer{StoreOutcome::Unreachable, {}});
    else if (up)
        reached(desk);
    if (up)
        sayAlive(desk);
}

bool due(const Desk& desk) {
    if (desk.question)
        return true; // players wait: one try now, whatever the back-off says
    if (serving(desk) && Clock::now() >= desk.nextHeard)
        return true;
    return behind(desk) && Clock::now() >= desk.nextTry;
}

void runWorker(const std::shared_ptr<Desk>& shared) {
    Desk& desk = *shared;
    std::unique_lock<std::mutex> lock(desk.mutex);
    while (!desk.stopping) {
        if (!due(desk)) {
            if (behind(desk))
                desk.wake.wait_until(lock, desk.nextTry);
            else if (serving(desk))
                desk.wake.wait_until(lock, desk.nextHeard);
            else
                desk.wake.wait(lock);
            continue;
        }
        lock.unlock();
        work(desk);
        lock.lock();
        desk.firstTryDone = true;
        desk.told.notify_all();
    }
    // A last chance for what is owed, on a link that answers.
    const bool flush = desk.ready && !desk.owed.empty() && desk.link.conn != nullptr;
    lock.unlock();
    if (flush)
        writeOwed(desk);
    pgClose(desk.link);
    lock.lock();
    desk.stopped = true;
    desk.told.notify_all();
}

// Puts each confirmed move in the journal, then hands it to the worker; at
// the end, stops once none is left.
void runKeeper(const std::shared_ptr<Desk>& shared) {
    Desk& desk = *shared;
    std::unique_lock<std::mutex> lock(desk.mutex);
    for (;;) {
        desk.keep.wait(lock, [&desk] { return !desk.unkept.empty() || desk.keeperStopping; });
        if (desk.unkept.empty())
            return;
        const JournalEntry move = desk.unkept.front();
        lock.unlock();
        std::string reason;
        if (!appendToJournal(journalPath, move, reason))
            say("cannot keep a confirmed move in " + journalPath + " (" + reason +
                "); it is kept in memory until the teams database has it");
        lock.lock();
        desk.unkept.pop_front();
        desk.owed.push_back(move);
        ++desk.news;
        desk.wake.notify_one();
        desk.told.notify_all();
        desk.heard.notify_all();
    }
}

struct PostgresStore final : TeamStore {
    std::shared_ptr<Desk> desk = std::make_shared<Desk>();
    std::thread keeper{runKeeper, desk};
    std::thread worker;
    bool finished = false;
    uint64_t newsSeen = 0; // when answer() or kept() last said "not yet"

    ~PostgresStore() override {
        stopKeeper();
        stopWorker();
    }

    bool start(const std::string& fingerprint) override;
    size_t load() override;
    StoreQuestion askCreate(int32_t firstTask) override;
    StoreQuestion askFind(const std::string& text) override;
    StoreAnswer answer(StoreQuestion question) override;
    void advance(Team& team, int32_t shownTask, int32_t nextTask) override;
    bool kept() override;
    void awaitNews(double seconds) override;
    void savePoint() override {}
    bool usable() override;
    void finish() override;

    StoreQuestion post(const Question& question);
    void stopKeeper();
    void stopWorker();
};

bool PostgresStore::start(const std::string& fingerprint) {
    desk->fingerprint = fingerprint;
    const std::vector<JournalEntry> earlier = openJournal(journalPath);
    std::unique_lock<std::mutex> lock(desk->mutex);
    desk->owed.insert(desk->owed.begin(), earlier.begin(), earlier.end());
    worker = std::thread(runWorker, desk);
    desk->told.wait(lock, [this] { return desk->firstTryDone; });
    if (desk->refusal.empty())
        return true;
    say(desk->refusal);
    lock.unlock();
    stopWorker();
    return false;
}

size_t PostgresStore::load() {
    const std::lock_guard<std::mutex> lock(desk->mutex);
    return desk->loaded; // loaded by start(), or later by the worker
}

StoreQuestion PostgresStore::post(const Question& question) {
    StoreQuestion id = 0;
    {
        const std::lock_guard<std::mutex> lock(desk->mutex);
        desk->question = question;
        id = desk->question->id = ++desk->asked;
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
        if (question != desk->answered || question == 0) {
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
    desk->unkept.push_back({team.storeKey, shownTask, nextTask, team.codeName});
    desk->keep.notify_one();
}

bool PostgresStore::kept() {
    const std::lock_guard<std::mutex> lock(desk->mutex);
    newsSeen = desk->news;
    return desk->unkept.empty();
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
        say(desk->refusal);
    return false;
}

// The disk always answers: every move confirmed is in the journal first.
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
    if (desk->told.wait_for(lock, kFinishGrace, [this] { return desk->stopped; })) {
        lock.unlock();
        worker.join();
    } else {
        lock.unlock();
        worker.detach();
    }
}

void PostgresStore::finish() {
    stopKeeper();
    stopWorker();
    finished = true;
    std::string names;
    {
        const std::lock_guard<std::mutex> lock(desk->mutex);
        for (const JournalEntry& move : desk->owed) {
            names += names.empty() ? "" : ", ";
            names += formatCodeName(move.name) + " (task " + std::to_string(move.fromTask) +
                     " confirmed)";
        }
    }
    if (!names.empty())
        say("progress not written to the teams database yet, kept in " + journalPath +
            " for the next start: " + names);
}

} // namespace

std::unique_ptr<TeamStore> makePostgresStore(const char* conninfo) {
    auto store = std::make_unique<PostgresStore>();
    store->desk->link.conninfo = conninfo; // before the worker, which owns the link, starts
    store->desk->kioskName = kioskName();
    return store;
}
