// Kiosks of one database that keep playing while one of them is cut off:
// each kiosk in a directory of its own, the cut-off one behind a network
// gate. What it does offline (log-ins from its copy, welcomes under leased
// names, confirmations journalled) reaches the database once, and never
// over newer progress.
#include "teams/kiosk_identity.h"
#include "teams/lease_pool.h"
#include "teams/pg_leases.h"
#include "teams/pg_visits.h"
#include "teams/postgres_store.h"

#include "eventually.h"
#include "fake_platform.h"
#include "files.h"
#include "net_gate.h"
#include "pg_cluster.h"
#include "screen_test.h"
#include "store_answers.h"
#include "tasks/task_catalogue.h"
#include "teams/advance_journal.h"
#include "teams/team_store.h"
#include "temp_dir.h"

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char* kTasks = "00000000000000aa";

struct Kiosk {
    TempDir dir;
    std::unique_ptr<TeamStore> store;
    std::string journal() const { return (dir.path / journalPath).string(); }
};

std::string nameOf(const StoreAnswer& answer) {
    return formatCodeName(answer.team.codeName);
}

class OfflineStoreTest : public testing::Test {
  protected:
    void SetUp() override {
        resetWorld();
        uri = freshPgDatabase();
        ASSERT_FALSE(uri.empty()) << "no throwaway PostgreSQL cluster";
        gate = openPgNetGate();
        ASSERT_NE(gate, nullptr);
        gatedUri = netGateUri(gate, value("SELECT current_database()"));
    }
    void TearDown() override { closeNetGate(gate); }

    // A kiosk started on `setting` in its own directory; what it said on
    // standard error in `errors`.
    static void start(Kiosk& kiosk, const std::string& setting, std::string* errors = nullptr) {
        testing::internal::CaptureStderr();
        kiosk.store = makePostgresStore(setting.c_str(), kiosk.dir.path.string());
        const bool started = kiosk.store->start(kTasks, "");
        const std::string said = testing::internal::GetCapturedStderr();
        if (errors != nullptr)
            *errors = said;
        ASSERT_TRUE(started) << said;
    }
    // A kiosk started `starts` times: each start numbers its entries above
    // the last one's.
    static void startTimes(Kiosk& kiosk, const std::string& setting, int starts) {
        for (int n = 1; n < starts; ++n) {
            start(kiosk, setting);
            kiosk.store->finish();
            kiosk.store.reset();
        }
        start(kiosk, setting);
    }
    // A fresh database and gate for each row of a table.
    void afresh() {
        TearDown();
        SetUp();
    }
    std::string value(const std::string& sql) { return sqlValue(uri, sql); }
    // Where the team carrying `name` is in the database: "TASK,COUNTER".
    std::string progressOf(const std::string& name) {
        CodeName code;
        EXPECT_TRUE(parseCodeName(name, code));
        return value("SELECT coalesce(string_agg(task_index || ',' || task_counter, ' '), '')"
                     " FROM teams"
                     " WHERE word_index = " +
                     std::to_string(code.wordIndex) +
                     " AND suffix = " + std::to_string(code.suffix));
    }
    static bool emptied(const Kiosk& kiosk) {
        std::ifstream file(kiosk.journal());
        return file.peek() == std::ifstream::traits_type::eof();
    }
    // The leases a kiosk holds, by its identity file.
    std::string leasesOf(const Kiosk& kiosk) {
        KioskIdentity identity;
        std::ifstream file(kiosk.dir.path / kioskIdentityPath);
        std::stringstream text;
        text << file.rdbuf();
        if (!parseKioskIdentity(text.str(), identity))
            return "<no identity>";
        return value("SELECT string_agg((suffix * 200 + word_index)::text, ' ' ORDER BY 1)"
                     " FROM leases WHERE kiosk = '" +
                     identity.id + "'");
    }

    // Kiosk A behind the gate, B straight on the database, and a team that
    // B welcomed at `first` and A found: its name, "" when A never did.
    std::string startPair(Kiosk& a, Kiosk& b, int32_t first) {
        start(a, gatedUri);
        start(b, uri);
        const std::string name = nameOf(created(*b.store, first));
        const bool seen =
            eventually([&] { return lookedUp(*a.store, name).outcome == StoreOutcome::Found; });
        return seen ? name : "";
    }

    std::string uri;
    NetGate* gate = nullptr;
    std::string gatedUri;
};

// Kiosk A is cut off while B stays: A welcomes two teams, logs a known team
// in and confirms its task while B welcomes one; every name differs, and
// after the heal the database holds all of it once, and B logs A's teams in.
TEST_F(OfflineStoreTest, ACutOffKioskPlaysOnAndMergesWhenHealed) {
    const int32_t first = firstTaskFor(1);
    const int32_t second = nextTaskIndex(first);
    Kiosk a, b;
    const std::string known = startPair(a, b, first);
    ASSERT_FALSE(known.empty());

    for (const auto cut : {netGateSilence, netGateRefuse}) {
        SCOPED_TRACE(cut == netGateSilence ? "a silent network" : "a refusing network");
        ASSERT_TRUE(cut(gate));
        testing::internal::CaptureStderr();
        const StoreAnswer one = created(*a.store, firstTaskFor(2));
        const StoreAnswer two = created(*a.store, firstTaskFor(3));
        ASSERT_EQ(one.outcome, StoreOutcome::Made);
        ASSERT_EQ(two.outcome, StoreOutcome::Made);
        StoreAnswer found = lookedUp(*a.store, known);
        ASSERT_EQ(found.outcome, StoreOutcome::Found);
        const int32_t at = found.team.taskIndex;
        a.store->advance(found.team, at, nextTaskIndex(at));
        ASSERT_TRUE(eventually([&] { return a.store->kept(); }));
        const StoreAnswer other = created(*b.store, first);
        ASSERT_EQ(other.outcome, StoreOutcome::Made);
        const std::set<std::string> names = {nameOf(one), nameOf(two), nameOf(other), known};
        EXPECT_EQ(names.size(), 4u) << "a name handed out twice";
        EXPECT_EQ(progressOf(nameOf(one)), "") << "not in the database before the heal";

        ASSERT_TRUE(netGateHeal(gate));
        EXPECT_TRUE(eventually([&] { return emptied(a); }));
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(progressOf(nameOf(one)), std::to_string(firstTaskFor(2)) + ",1");
        EXPECT_EQ(progressOf(nameOf(two)), std::to_string(firstTaskFor(3)) + ",1");
        EXPECT_EQ(progressOf(known),
                  std::to_string(nextTaskIndex(at)) + "," + std::to_string(found.team.taskCounter));
        EXPECT_EQ(lookedUp(*b.store, nameOf(one)).outcome, StoreOutcome::Found);
        EXPECT_EQ(lookedUp(*b.store, nameOf(two)).team.taskIndex, firstTaskFor(3));
    }
    EXPECT_EQ(value("SELECT count(*) FROM conflicts"), "0");
    EXPECT_EQ(value("SELECT count(*) = count(DISTINCT (suffix, word_index)) FROM teams"), "t");
    EXPECT_EQ(progressOf(known), std::to_string(nextTaskIndex(second)) + ",3");
}

// A team moves on at B while A, cut off, still has it at the older task: A's
// players confirm that task again. After the heal the team is where B left
// it, moved once, and A's confirmation is listed as a conflict.
TEST_F(OfflineStoreTest, AMoveFromAStaleCopyIsAConflictNotAStepBack) {
    const int32_t first = firstTaskFor(2);
    const int32_t second = nextTaskIndex(first);
    Kiosk a, b;
    const std::string name = startPair(a, b, first);
    ASSERT_FALSE(name.empty());
    ASSERT_TRUE(netGateSilence(gate));
    Team atB = lookedUp(*b.store, name).team;
    b.store->advance(atB, first, second);
    ASSERT_TRUE(eventually([&] { return progressOf(name) == std::to_string(second) + ",2"; }));

    testing::internal::CaptureStderr();
    StoreAnswer atA = lookedUp(*a.store, name);
    ASSERT_EQ(atA.team.taskIndex, first) << "the copy is of before the cut";
    a.store->advance(atA.team, first, second);
    ASSERT_TRUE(eventually([&] { return a.store->kept(); }));
    ASSERT_TRUE(netGateHeal(gate));
    EXPECT_TRUE(eventually([&] { return emptied(a); }));
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("1 confirmation(s) made from an out-of-date copy"), std::string::npos)
        << said;
    EXPECT_EQ(progressOf(name), std::to_string(second) + ",2") << "moved once";
    EXPECT_EQ(value("SELECT from_task || ',' || to_task || ',' || found_task || ',' ||"
                    " (kiosk_name <> '') FROM conflicts"),
              std::to_string(first) + "," + std::to_string(second) + "," + std::to_string(second) +
                  ",true");
    EXPECT_EQ(value("SELECT merged_moves || ',' || merged_conflicts FROM kiosks"
                    " WHERE merged_at IS NOT NULL"),
              "0,1");
}

// The kiosk's connection ended by the server while another kiosk moves a
// team: the copy catches up after the reconnect, whatever it missed. Seen
// through a log-in answered from the copy once the kiosk is cut off.
TEST_F(OfflineStoreTest, ACopyCatchesUpAfterItsConnectionWasEnded) {
    const int32_t first = firstTaskFor(3);
    const int32_t second = nextTaskIndex(first);
    Kiosk a, b;
    const std::string name = startPair(a, b, first);
    ASSERT_FALSE(name.empty());
    ASSERT_TRUE(runSql(uri, "SELECT pg_terminate_backend(pid) FROM pg_stat_activity"
                            " WHERE application_name = 'tovaquill' AND client_addr IS NOT NULL"));
    Team atB = lookedUp(*b.store, name).team;
    b.store->advance(atB, first, second);
    ASSERT_TRUE(eventually([&] { return progressOf(name) == std::to_string(second) + ",2"; }));
    CodeName code;
    ASSERT_TRUE(parseCodeName(name, code));
    ASSERT_TRUE(eventually([&] {
        int32_t task = 0;
        return copiedTask(*a.store, code, task) && task == second;
    })) << "the copy caught up";
    ASSERT_TRUE(netGateSilence(gate));
    testing::internal::CaptureStderr();
    const StoreAnswer offline = lookedUp(*a.store, name);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(offline.team.taskIndex, second);
    EXPECT_EQ(offline.team.taskCounter, 2);
}

// Kiosks cloned from one image: the copied identity removed, each takes one
// of its own and holds leases of its own, though they share a host name.
TEST_F(OfflineStoreTest, KiosksClonedFromOneDirectoryHoldLeasesOfTheirOwn) {
    Kiosk original;
    start(original, uri);
    original.store->finish();
    original.store.reset();
    Kiosk clone;
    std::filesystem::copy(original.dir.path, clone.dir.path,
                          std::filesystem::copy_options::recursive |
                              std::filesystem::copy_options::overwrite_existing);
    std::filesystem::remove(clone.dir.path / kioskIdentityPath);
    start(original, uri);
    start(clone, uri);
    const std::string originals = leasesOf(original);
    const std::string clones = leasesOf(clone);
    EXPECT_EQ(originals, "0 1 2 3 4 5 6 7");
    EXPECT_EQ(clones, "8 9 10 11 12 13 14 15");
    EXPECT_EQ(value("SELECT count(*) FROM kiosks"), "2");

    // Gone for good, the clone's names are given back to the welcomes.
    KioskIdentity identity;
    std::ifstream file(clone.dir.path / kioskIdentityPath);
    std::stringstream text;
    text << file.rdbuf();
    ASSERT_TRUE(parseKioskIdentity(text.str(), identity));
    clone.store.reset();
    int count = 0;
    std::string failure;
    ASSERT_TRUE(giveBackLeases(uri.c_str(), identity.id, count, failure)) << failure;
    EXPECT_EQ(count, kLeasePoolSize);
    EXPECT_EQ(nameOf(created(*original.store, firstTaskFor(1))), formatCodeName(CodeName{8, 0}));
}

// Two processes on one game directory would drop each other's journal
// lines: the second is refused.
TEST_F(OfflineStoreTest, OneGameDirectoryServesOneProcess) {
    TempWorkDir work;
    int held[2];
    ASSERT_EQ(pipe(held), 0);
    const pid_t holder = fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        const char locked = lockGameDirectory() ? 'y' : 'n';
        (void)!write(held[1], &locked, 1);
        if (locked != 'y')
            _exit(1);
        pause(); // held until killed
        _exit(0);
    }
    char locked = 0;
    ASSERT_EQ(read(held[0], &locked, 1), 1);
    close(held[0]);
    close(held[1]);
    ASSERT_EQ(locked, 'y') << "the first process got the lock";
    const pid_t second = fork();
    ASSERT_GE(second, 0);
    if (second == 0) {
        testing::internal::CaptureStderr();
        const bool locked = lockGameDirectory();
        const std::string said = testing::internal::GetCapturedStderr();
        _exit(!locked && said.find("another copy of the game is running in this directory") !=
                             std::string::npos
                  ? 0
                  : 1);
    }
    int status = 0;
    waitpid(second, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the second was not refused";
    kill(holder, SIGKILL);
    waitpid(holder, &status, 0);
    EXPECT_TRUE(lockGameDirectory()) << "free again once its holder is gone";
}

// A journal written for one event's database, the kiosk then pointed at
// another: its entries are never applied there, and are kept aside.
TEST_F(OfflineStoreTest, AJournalOfAnotherDatabaseChangesNothingHere) {
    const int32_t first = firstTaskFor(1);
    Kiosk kiosk;
    start(kiosk, uri);
    const StoreAnswer made = created(*kiosk.store, first);
    Team team = made.team;
    ASSERT_TRUE(netGateSilence(gate));
    kiosk.store.reset(); // not finished: as a kiosk that was switched off
    ASSERT_TRUE(netGateHeal(gate));
    // The same move owed, and the same team in the other database.
    JournalEntry move;
    move.seq = 99;
    move.event = "0b1c-ffff";
    move.when = 1;
    move.fromTask = first;
    move.toTask = nextTaskIndex(first);
    move.name = team.codeName;
    std::string reason;
    ASSERT_TRUE(appendToJournal(kiosk.journal(), move, reason)) << reason;
    const std::string other = freshPgDatabase();
    ASSERT_TRUE(runSql(other, "SELECT 1"));
    std::string errors;
    start(kiosk, other, &errors);
    EXPECT_NE(errors.find("belong to another teams database"), std::string::npos) << errors;
    EXPECT_TRUE(emptied(kiosk));
    std::ifstream aside(kiosk.journal() + ".other-database");
    std::string line;
    std::getline(aside, line);
    EXPECT_EQ(line + "\n", journalLine(move));
    EXPECT_EQ(sqlValue(other, "SELECT count(*) FROM teams"), "0");
    EXPECT_EQ(progressOf(formatCodeName(team.codeName)), std::to_string(first) + ",1");
}

// A long outage's backlog is merged in batches, and a player's log-in is
// answered between them rather than after all of them.
TEST_F(OfflineStoreTest, ABacklogIsMergedWhileAPlayerLogsIn) {
    constexpr int kOwed = 1000;
    Kiosk kiosk;
    start(kiosk, uri);
    std::vector<std::string> names;
    for (int i = 0; i < 3; ++i)
        names.push_back(nameOf(created(*kiosk.store, firstTaskFor(4))));
    const std::string event = value("SELECT event FROM teams_meta");
    kiosk.store->finish();
    kiosk.store.reset();
    // Moves that no longer hold, each a conflict to write: the most work a
    // merge has per entry.
    std::string lines;
    for (int n = 1; n <= kOwed; ++n) {
        JournalEntry move;
        move.seq = (uint64_t{9} << 32) + static_cast<uint64_t>(n);
        move.event = event;
        move.when = n;
        move.fromTask = 0;
        move.toTask = 1;
        CodeName name;
        ASSERT_TRUE(parseCodeName(names[static_cast<size_t>(n) % names.size()], name));
        move.name = name;
        lines += journalLine(move);
    }
    std::ofstream(kiosk.journal()) << lines;
    start(kiosk, uri);
    const StoreAnswer found = lookedUp(*kiosk.store, names[0]);
    EXPECT_EQ(found.outcome, StoreOutcome::Found);
    EXPECT_LT(std::stoi(value("SELECT count(*) FROM conflicts")), kOwed)
        << "answered between two batches, not after the last";
    EXPECT_TRUE(eventually([&] { return emptied(kiosk); }));
    EXPECT_EQ(value("SELECT count(*) FROM conflicts"), std::to_string(kOwed));
}

// A frozen server, and a kiosk whose leased names are all used: a welcome
// is told it failed once the kiosk stops waiting. The server, thawed, runs
// the welcomes it was sent after the kiosk stopped waiting for them, and
// makes no team of them: the only teams are the leased ones.
TEST_F(OfflineStoreTest, AWelcomeThePlayersWereToldFailedMakesNoTeam) {
    Kiosk kiosk;
    start(kiosk, uri);
    ASSERT_TRUE(freezePgCluster());
    testing::internal::CaptureStderr();
    for (int i = 0; i < kLeasePoolSize; ++i)
        ASSERT_EQ(created(*kiosk.store, firstTaskFor(2)).outcome, StoreOutcome::Made);
    const StoreAnswer failed = created(*kiosk.store, firstTaskFor(2));
    ASSERT_TRUE(thawPgCluster(false));
    EXPECT_EQ(failed.outcome, StoreOutcome::Unreachable) << "no name left to give";
    lookedUp(*kiosk.store, "angle"); // players at the kiosk: a try now, whatever the back-off
    EXPECT_TRUE(eventually([&] { return emptied(kiosk); }));
    testing::internal::GetCapturedStderr();
    std::this_thread::sleep_for(std::chrono::seconds(1)); // anything late would be in by now
    EXPECT_EQ(value("SELECT count(*) FROM teams"), std::to_string(kLeasePoolSize));
    EXPECT_EQ(value("SELECT max(suffix * 200 + word_index) FROM teams"),
              std::to_string(kLeasePoolSize - 1));
}

// A welcome whose answer was lost on its way back made a team nobody was
// given: the kiosk takes it back by its token, its name goes back to the
// next welcome, and the other kiosks' copies drop it.
TEST_F(OfflineStoreTest, ATeamOfAWelcomeWhoseAnswerWasLostIsTakenBack) {
    Kiosk other;
    start(other, uri);
    PgLink link;
    std::string failure;
    ASSERT_TRUE(pgOpen(link, uri.c_str(), failure)) << failure;
    const double later = static_cast<double>(time(nullptr)) + 60;
    Team lost, kept;
    ASSERT_TRUE(pgCreateTeam(link, {"k1", 7, "door"}, firstTaskFor(1), later, lost));
    ASSERT_TRUE(pgCreateTeam(link, {"k2", 7, "hall"}, firstTaskFor(1), later, kept));
    ASSERT_TRUE(eventually([&] {
        int32_t task = 0;
        return copiedTask(*other.store, lost.codeName, task);
    }));
    bool takenBack = true;
    ASSERT_TRUE(pgTakeBackWelcome(link, {"k1", 6, "door"}, takenBack));
    EXPECT_FALSE(takenBack) << "not the kiosk's last welcome";
    ASSERT_TRUE(pgTakeBackWelcome(link, {"k1", 7, "door"}, takenBack));
    EXPECT_TRUE(takenBack);
    pgClose(link);
    EXPECT_EQ(value("SELECT count(*) FROM teams"), "1");
    EXPECT_TRUE(eventually([&] {
        int32_t task = 0;
        return !copiedTask(*other.store, lost.codeName, task);
    })) << "the copy drops a team taken back";
    EXPECT_EQ(nameOf(created(*other.store, firstTaskFor(2))), formatCodeName(lost.codeName))
        << "its name is the next welcome's";
}

// A journal the disk will not take (here a directory in its place): a
// confirmed move is withdrawn and the players are not shown success, and a
// welcome from a leased name is not made.
TEST_F(OfflineStoreTest, WhatTheDiskRefusesIsNeverShownAsDone) {
    const int32_t first = firstTaskFor(1);
    Kiosk kiosk;
    std::filesystem::create_directory(kiosk.journal());
    start(kiosk, uri);
    Team team = created(*kiosk.store, first).team;
    testing::internal::CaptureStderr();
    kiosk.store->advance(team, first, nextTaskIndex(first));
    ASSERT_TRUE(eventually([&] { return kiosk.store->kept(); }));
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(kiosk.store->moveLost());
    EXPECT_NE(said.find("the players are told it is not confirmed"), std::string::npos) << said;
    kiosk.store.reset();
    ASSERT_TRUE(netGateRefuse(gate));
    start(kiosk, gatedUri); // in an outage, from its copy
    testing::internal::CaptureStderr();
    EXPECT_EQ(created(*kiosk.store, first).outcome, StoreOutcome::Unreachable);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(progressOf(formatCodeName(team.codeName)), std::to_string(first) + ",1");
    EXPECT_EQ(value("SELECT count(*) FROM teams"), "1");
}

} // namespace

// A dark kiosk's journal, appended to another kiosk's while that one is
// stopped, is written when it starts: checked against the numbers of the
// kiosk that made it, whichever of the two started more often. The merging
// kiosk's own moves are never held back by it, and the dark kiosk, back
// after all with its own journal, applies nothing twice.
TEST_F(OfflineStoreTest, ADarkKiosksJournalIsWrittenFromAnotherKiosksDirectory) {
    struct Case {
        const char* what;
        int startsA; // the dark kiosk
        int startsB; // the kiosk that merges its journal
    } const cases[] = {
        {"the merging kiosk started more often", 1, 2},
        {"the dark kiosk started more often", 3, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (&c != cases)
            afresh();
        const int32_t first = firstTaskFor(2);
        Kiosk a, b;
        startTimes(b, uri, c.startsB);
        startTimes(a, gatedUri, c.startsA);
        const std::string shared = nameOf(created(*b.store, first));
        Team own = created(*b.store, first).team;
        b.store->advance(own, first, nextTaskIndex(first)); // online, at B
        ASSERT_TRUE(eventually([&] {
            return progressOf(formatCodeName(own.codeName)) ==
                   std::to_string(nextTaskIndex(first)) + ",2";
        }));
        ASSERT_TRUE(
            eventually([&] { return lookedUp(*a.store, shared).outcome == StoreOutcome::Found; }));

        ASSERT_TRUE(netGateSilence(gate));
        testing::internal::CaptureStderr();
        Team atA = lookedUp(*a.store, shared).team;
        a.store->advance(atA, first, nextTaskIndex(first));
        const StoreAnswer welcomed = created(*a.store, firstTaskFor(3));
        ASSERT_EQ(welcomed.outcome, StoreOutcome::Made);
        ASSERT_TRUE(eventually([&] { return a.store->kept(); }));
        a.store.reset(); // dark: never finished
        testing::internal::GetCapturedStderr();
        const std::string darkJournal = readFile(a.journal());
        ASSERT_NE(darkJournal, "");

        b.store->finish();
        b.store.reset();
        std::ofstream(b.journal(), std::ios::app) << darkJournal;
        std::string said;
        start(b, uri, &said);
        EXPECT_TRUE(eventually([&] { return emptied(b); }));
        EXPECT_NE(said.find("1 team welcomed offline written, 1 confirmation written"),
                  std::string::npos)
            << said;
        EXPECT_EQ(progressOf(shared), std::to_string(nextTaskIndex(first)) + ",2");
        EXPECT_EQ(progressOf(nameOf(welcomed)), std::to_string(firstTaskFor(3)) + ",1");

        // B's own next confirmations, online: none held back by A's numbers.
        Team again = lookedUp(*b.store, shared).team;
        b.store->advance(again, again.taskIndex, nextTaskIndex(again.taskIndex));
        Team mine = lookedUp(*b.store, formatCodeName(own.codeName)).team;
        b.store->advance(mine, mine.taskIndex, nextTaskIndex(mine.taskIndex));
        EXPECT_TRUE(eventually([&] {
            return progressOf(shared) ==
                       std::to_string(nextTaskIndex(nextTaskIndex(first))) + ",3" &&
                   progressOf(formatCodeName(own.codeName)) ==
                       std::to_string(nextTaskIndex(nextTaskIndex(first))) + ",3";
        }));

        // A comes back after all, its journal as it was: nothing twice.
        ASSERT_TRUE(netGateHeal(gate));
        start(a, gatedUri, &said);
        EXPECT_TRUE(eventually([&] { return emptied(a); }));
        EXPECT_NE(said.find("2 entries written before"), std::string::npos) << said;
        EXPECT_EQ(progressOf(shared), std::to_string(nextTaskIndex(nextTaskIndex(first))) + ",3");
        EXPECT_EQ(value("SELECT count(*) FROM conflicts"), "0");
        EXPECT_EQ(value("SELECT count(*) FROM moves WHERE NOT welcome"), "4");
        a.store.reset();
        b.store.reset();
    }
}

// A kiosk whose identity file is damaged while its journal holds entries
// takes a new identity; the entries are written under the one that made
// them, and the kiosk's next confirmations are written too.
TEST_F(OfflineStoreTest, ADamagedIdentityLosesNothingTheJournalHolds) {
    const int32_t first = firstTaskFor(1);
    Kiosk kiosk;
    startTimes(kiosk, gatedUri, 3);
    Team team = created(*kiosk.store, first).team;
    ASSERT_TRUE(netGateSilence(gate));
    testing::internal::CaptureStderr();
    Team offline = lookedUp(*kiosk.store, formatCodeName(team.codeName)).team;
    kiosk.store->advance(offline, first, nextTaskIndex(first));
    ASSERT_TRUE(eventually([&] { return kiosk.store->kept(); }));
    kiosk.store.reset();
    testing::internal::GetCapturedStderr();
    std::ofstream(kiosk.dir.path / kioskIdentityPath) << "overwritten\n";
    ASSERT_TRUE(netGateHeal(gate));
    std::string said;
    start(kiosk, gatedUri, &said);
    EXPECT_NE(said.find("is damaged"), std::string::npos) << said;
    EXPECT_TRUE(eventually([&] { return emptied(kiosk); }));
    const std::string name = formatCodeName(team.codeName);
    EXPECT_EQ(progressOf(name), std::to_string(nextTaskIndex(first)) + ",2");
    Team online = lookedUp(*kiosk.store, name).team;
    kiosk.store->advance(online, online.taskIndex, nextTaskIndex(online.taskIndex));
    EXPECT_TRUE(eventually([&] {
        return progressOf(name) == std::to_string(nextTaskIndex(nextTaskIndex(first))) + ",3";
    })) << "the new identity's first move is not held back";
    EXPECT_EQ(value("SELECT count(DISTINCT kiosk) FROM moves WHERE NOT welcome"), "2");
}

// A lease file that names a team's name, and a name twice: the kiosk, cut
// off, never hands either out a second time, and the merge finds nothing
// taken.
TEST_F(OfflineStoreTest, ALeaseFileOfTakenAndRepeatedNamesHandsOutNoNameTwice) {
    const int32_t first = firstTaskFor(1);
    Kiosk kiosk;
    start(kiosk, gatedUri);
    const std::string one = nameOf(created(*kiosk.store, first));
    const std::string two = nameOf(created(*kiosk.store, first));
    kiosk.store->finish();
    kiosk.store.reset();
    const std::filesystem::path leases = kiosk.dir.path / leasePoolPath;
    std::string text = readFile(leases);
    const size_t header = text.find('\n') + 1;
    CodeName taken, repeated;
    ASSERT_TRUE(parseCodeName(one, taken));
    const std::string firstLeased = text.substr(header, text.find('\n', header) + 1 - header);
    text.insert(header, std::to_string(taken.wordIndex) + " " + std::to_string(taken.suffix) +
                            "\n" + firstLeased);
    std::ofstream(leases) << text;
    ASSERT_TRUE(netGateSilence(gate));
    std::string said;
    start(kiosk, gatedUri, &said);
    EXPECT_NE(said.find("2 leased code name(s)"), std::string::npos) << said;
    std::set<std::string> names = {one, two};
    testing::internal::CaptureStderr();
    for (int n = 0; n < 4; ++n) {
        const StoreAnswer made = created(*kiosk.store, first);
        ASSERT_EQ(made.outcome, StoreOutcome::Made);
        EXPECT_TRUE(names.insert(nameOf(made)).second) << nameOf(made) << " handed out twice";
    }
    ASSERT_TRUE(netGateHeal(gate));
    EXPECT_TRUE(eventually([&] { return emptied(kiosk); }));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(value("SELECT count(*) FROM conflicts"), "0");
    EXPECT_EQ(value("SELECT count(*) || ',' || count(DISTINCT (suffix, word_index)) FROM teams"),
              "6,6");
}

// A kiosk's clock hours off: it says so once, and every moment it writes,
// online or merged after an outage, is on the server's clock.
TEST_F(OfflineStoreTest, AKioskClockHoursOffWritesOnTheServersClock) {
    struct Case {
        double skew;
        const char* says;
    } const cases[] = {
        {-3 * 3600.0, "s behind the teams database's"},
        {3 * 3600.0, "s ahead of the teams database's"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.says);
        if (&c != cases)
            afresh();
        const int32_t first = firstTaskFor(4);
        Kiosk kiosk;
        kiosk.store = makePostgresStore(gatedUri.c_str(), kiosk.dir.path.string());
        setKioskClockSkew(*kiosk.store, c.skew);
        testing::internal::CaptureStderr();
        ASSERT_TRUE(kiosk.store->start(kTasks, ""));
        const std::string name = nameOf(created(*kiosk.store, first));
        Team team = lookedUp(*kiosk.store, name).team;
        kiosk.store->advance(team, first, nextTaskIndex(first));
        ASSERT_TRUE(eventually([&] { return emptied(kiosk) && kiosk.store->kept(); }));
        ASSERT_TRUE(netGateSilence(gate));
        team = lookedUp(*kiosk.store, name).team;
        kiosk.store->advance(team, team.taskIndex, nextTaskIndex(team.taskIndex));
        ASSERT_TRUE(eventually([&] { return kiosk.store->kept(); }));
        ASSERT_TRUE(netGateHeal(gate));
        EXPECT_TRUE(eventually([&] { return emptied(kiosk); }));
        const std::string said = testing::internal::GetCapturedStderr();
        size_t count = 0;
        for (size_t at = said.find(c.says); at != std::string::npos; at = said.find(c.says, at + 1))
            ++count;
        EXPECT_EQ(count, 1u) << said;
        EXPECT_EQ(value("SELECT count(*) || ',' || bool_and(abs(extract(epoch FROM"
                        " written_at - confirmed_at)) < 60) FROM moves WHERE NOT welcome"),
                  "2,true");
        kiosk.store.reset();
    }
}
