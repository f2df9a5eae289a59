// What the database store's threads share: the frame thread asks and polls,
// never waiting on the network or the disk; the keeper puts what the players
// were shown (confirmed moves, teams welcomed from a leased name) in the
// journal; the copy's writer puts the copy of the teams in its file; the
// worker owns the connection and does every round trip: bring the store up,
// merge what is owed, answer the newest question, keep the copy fresh. All
// of it lives in one Desk under one mutex, which outlives the store when a
// worker stuck on a silent server is left behind at exit.
#pragma once

#include "teams/advance_journal.h"
#include "teams/kiosk_identity.h"
#include "teams/lease_pool.h"
#include "teams/pg_link.h"
#include "teams/pg_merge.h"
#include "teams/team_copy.h"
#include "teams/team_store.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>

using StoreClock = std::chrono::steady_clock;

// Reconnection waits: from half a second, doubling, to two seconds, each
// drawn a quarter shorter or longer so kiosks that lost the server together
// do not knock together. Short, so that a database back answers every
// kiosk's journal within seconds: a try costs the server one connection.
constexpr double kFirstRetrySeconds = 0.5;
constexpr double kLastRetrySeconds = 2;

// How often a kiosk that meets a certificate it cannot verify says so.
constexpr auto kCertificateSayEvery = std::chrono::seconds(60);

// A kiosk whose clock is further off the server's says so: its entries are
// stamped on the server's clock all the same.
constexpr int64_t kClockOffSeconds = 60;

// A question the database has not answered in this long is answered from
// the copy, when the kiosk has one.
constexpr auto kOfflineAfter = std::chrono::seconds(1);

// How often the copy is brought up to date while the database answers, and
// at most how often its file is written.
constexpr auto kFollowEvery = std::chrono::seconds(1);
constexpr auto kCopySaveEvery = std::chrono::seconds(5);

// How many transactions before its mark a copy reads again after a
// reconnect: more than a server has running at once.
constexpr uint64_t kReconnectMargin = 10000;

// Entries merged in one transaction; players' questions are answered
// between batches.
constexpr size_t kMergeBatch = 100;

struct Question {
    StoreQuestion id = 0;
    bool create = false;
    int32_t firstTask = 0;
    CodeName name;
    StoreClock::time_point asked{};
};

// An entry for the keeper; a welcome answers `question` once it is kept.
struct KeepJob {
    JournalEntry entry;
    StoreQuestion question = 0;
};

// Where this kiosk keeps its files: the game's directory.
struct KioskFiles {
    std::string journal = journalPath;
    std::string copy = teamCopyPath;
    std::string pool = leasePoolPath;
    std::string identity = kioskIdentityPath;
};

struct Desk {
    KioskFiles files;
    std::string fingerprint;
    std::string tasksText; // the tasks file the fingerprint is of, kept beside it
    KioskIdentity identity;
    std::string kioskName;

    std::mutex mutex;
    std::condition_variable wake;       // the worker: work came, or stop
    std::condition_variable firstTried; // the worker's first try is done (firstTryDone)
    std::condition_variable allKept;    // the keeper has emptied unkept
    std::condition_variable workerGone; // the worker has stopped (stopped)
    std::condition_variable heard;      // news for a tool waiting on it
    uint64_t news = 0;                  // answers given and entries kept, counted
    std::condition_variable keep;       // the keeper: an entry came, or stop

    std::optional<Question> question; // for the worker to take
    Question newest;                  // the question asked last
    StoreQuestion asked = 0;
    StoreQuestion answered = 0;
    StoreAnswer latest;
    StoreQuestion offline = 0; // answered, or being answered, from the copy

    std::deque<KeepJob> unkept;    // shown to the players, not on the disk yet
    std::deque<JournalEntry> owed; // on the disk, not in the database
    bool lastMoveLost = false;     // the disk refused the last move
    uint64_t nextSeq = 0;
    uint64_t keptEver = 0;  // entries this store put in the journal
    MergeTotals mergedEver; // what its merges did with entries, online ones too

    std::string event;      // the database's, once known (from it or the copy)
    TeamCopy copy;          // with the server's clock as last read
    double clockSkew = 0;   // tests: how far this kiosk's clock is set off
    bool copyDirty = false; // changed since its file was written
    LeasePool pool;

    bool keeperStopping = false;
    std::condition_variable copyDue; // the copy's writer: the copy changed, or stop
    bool copyWriterStopping = false;
    bool stopping = false;
    bool stopped = false;
    bool firstTryDone = false;
    bool ready = false;      // schema checked, tasks agreed, teams loaded
    bool linesShown = false; // the loading lines are out (from the database or the copy)
    std::string refusal;     // the store can never work as set
    size_t loaded = 0;

    // The worker's own.
    PgLink link;
    StoreClock::time_point nextTry{};
    double retrySeconds = kFirstRetrySeconds; // the wait after the next failure
    std::minstd_rand jitter{std::random_device{}()};
    bool outageSaid = false;
    bool clockSaid = false;
    bool unverifiedSaid = false;
    StoreClock::time_point nextCertificateSay{};
    StoreClock::time_point nextHeard{}; // when to tell the database this kiosk is alive
    StoreClock::time_point nextFollow{};
    int followedPid = 0;      // the server process the copy was last brought up to date from
    uint64_t lostWelcome = 0; // a welcome whose answer never came: it may have made a team
    bool returning = false;   // merging what was owed when the database came back, or at start
    MergeTotals returned;     // what that return merged so far
    bool recorded = false;    // the return's totals so far are in the database
    size_t written = 0;       // the first entries owed are written, not yet caught up with
};

void storeSay(const std::string& line);

// Now on the server's clock, as this kiosk last read it. Under the mutex.
int64_t serverNow(const Desk& desk);

// The next entry's fields every entry carries. Under the mutex.
JournalEntry newEntry(Desk& desk, EntryKind kind, CodeName name);

// Whether a team, or a welcome not written yet, holds `name`. Under the
// mutex.
bool nameHeld(const Desk& desk, CodeName name);

// The team carrying `name` as this kiosk knows it: the copy, with what the
// journal holds on top. Under the mutex.
StoreOutcome lookUpOffline(const Desk& desk, CodeName name, Team& team);

// The same on top of the database's answer to a log-in, for moves still
// owed. Under the mutex.
void addOwed(const Desk& desk, CodeName name, StoreOutcome& outcome, Team& team);

// Answers the newest question from the copy, when the kiosk has one: a
// log-in at once, a welcome once the keeper has its leased name on the disk.
// False when it cannot. Under the mutex.
bool answerOffline(Desk& desk);

// The threads.
void runKeeper(const std::shared_ptr<Desk>& shared);
void runWorker(const std::shared_ptr<Desk>& shared);

// Writes the pool of leased names as the desk holds it now.
void saveLeasesOf(Desk& desk);

// Writes the copy's file at most every kCopySaveEvery while it changes, and
// once more when told to stop.
void runCopyWriter(const std::shared_ptr<Desk>& shared);
