// A model of kiosks merging their journals: three kiosks of one database,
// each behind a gate of its own, play thousands of random steps (online and
// offline visits, restarts, kills, journals carried to another kiosk's
// directory, identity and lease files damaged or removed, clocks hours
// off). After every heal: every confirmation the players were shown is
// written once or kept as a conflict, no two teams carry one name, no
// welcome gave a name twice, and the merges account for every entry kept.
//
//     TOVAQUILL_MODEL_SEED=N TOVAQUILL_MODEL_STEPS=M ./unit_tests --gtest_filter='MergeModel*'
//
// replays one seed; a failure names the seed that found it.
#include "teams/kiosk_identity.h"
#include "teams/lease_pool.h"
#include "teams/postgres_store.h"
#include "teams/team_copy.h"

#include "eventually.h"
#include "fake_platform.h"
#include "files.h"
#include "net_gate.h"
#include "pg_cluster.h"
#include "store_answers.h"
#include "tasks/task_catalogue.h"
#include "teams/advance_journal.h"
#include "temp_dir.h"

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr const char* kTasks = "00000000000000aa";
constexpr int kKiosks = 3;

struct ModelKiosk {
    TempDir dir;
    NetGate* gate = nullptr;
    std::string setting;
    std::unique_ptr<TeamStore> store;
    bool cut = false;
    double skew = 0;
    std::filesystem::path file(const std::string& name) const { return dir.path / name; }
};

struct Tally {
    uint64_t kept = 0;
    uint64_t shownMoves = 0;  // confirmations the players saw succeed
    uint64_t onlineTeams = 0; // welcomes the database answered
    int welcomes = 0, moves = 0, repeats = 0, conflicts = 0, taken = 0, aside = 0;
};

unsigned envNumber(const char* name, unsigned fallback) {
    const char* value = std::getenv(name);
    return value != nullptr && value[0] != '\0' ? static_cast<unsigned>(std::atol(value))
                                                : fallback;
}

class MergeModel : public testing::Test {
  protected:
    void SetUp() override {
        resetWorld();
        uri = freshPgDatabase();
        ASSERT_FALSE(uri.empty()) << "no throwaway PostgreSQL cluster";
        const std::string database = sqlValue(uri, "SELECT current_database()");
        for (ModelKiosk& kiosk : kiosks) {
            kiosk.gate = openPgNetGate();
            ASSERT_NE(kiosk.gate, nullptr);
            kiosk.setting = netGateUri(kiosk.gate, database);
        }
    }
    void TearDown() override {
        for (ModelKiosk& kiosk : kiosks) {
            netGateHeal(kiosk.gate);
            stop(kiosk);
            closeNetGate(kiosk.gate);
        }
    }

    static void add(Tally& into, const StoreTally& counted) {
        into.kept += counted.kept;
        into.welcomes += counted.welcomes;
        into.moves += counted.moves;
        into.repeats += counted.repeats;
        into.conflicts += counted.conflicts;
        into.taken += counted.taken;
        into.aside += counted.aside;
    }
    void count(ModelKiosk& kiosk) {
        StoreTally counted;
        if (kiosk.store && storeTally(*kiosk.store, counted))
            add(tally, counted);
    }
    // Stopped as a kiosk switched off is: what it owes stays in its journal
    // (a cut kiosk cannot write it on the way out).
    void stop(ModelKiosk& kiosk) {
        if (!kiosk.store)
            return;
        kiosk.store->finish();
        count(kiosk);
        kiosk.store.reset();
    }
    void start(ModelKiosk& kiosk) {
        if (kiosk.store)
            return;
        kiosk.store = makePostgresStore(kiosk.setting.c_str(), kiosk.dir.path.string());
        setKioskClockSkew(*kiosk.store, kiosk.skew);
        testing::internal::CaptureStdout();
        const bool started = kiosk.store->start(kTasks, "");
        testing::internal::GetCapturedStdout();
        ASSERT_TRUE(started);
    }
    void cut(ModelKiosk& kiosk, bool cutOff) {
        ASSERT_TRUE(cutOff ? netGateRefuse(kiosk.gate) : netGateHeal(kiosk.gate));
        kiosk.cut = cutOff;
    }

    void welcome(ModelKiosk& kiosk) {
        const StoreAnswer made = created(*kiosk.store, firstTaskFor(1 + rng() % 4));
        if (made.outcome != StoreOutcome::Made)
            return;
        const std::string name = formatCodeName(made.team.codeName);
        EXPECT_TRUE(given.insert(name).second) << name << " was given twice";
        names.push_back(name);
    }
    void confirm(ModelKiosk& kiosk) {
        if (names.empty())
            return;
        const StoreAnswer found = lookedUp(*kiosk.store, names[rng() % names.size()]);
        if (found.outcome != StoreOutcome::Found)
            return;
        Team team = found.team;
        kiosk.store->advance(team, team.taskIndex, nextTaskIndex(team.taskIndex));
        ASSERT_TRUE(eventually([&] { return kiosk.store->kept(); }));
        if (!kiosk.store->moveLost())
            ++tally.shownMoves;
    }
    // Another kiosk's journal, added to this stopped kiosk's, as an
    // operator carries a dark kiosk's.
    void carryJournal(ModelKiosk& to, ModelKiosk& from) {
        stop(to);
        const std::string lines = readFile(from.file(journalPath));
        std::ofstream(to.file(journalPath), std::ios::app) << lines;
    }
    void damage(ModelKiosk& kiosk) {
        stop(kiosk);
        switch (rng() % 4) {
        case 0:
            std::ofstream(kiosk.file(kioskIdentityPath)) << "damaged\n";
            break;
        case 1:
            std::filesystem::remove(kiosk.file(kioskIdentityPath));
            break;
        case 2:
            std::filesystem::remove(kiosk.file(leasePoolPath));
            break;
        default: {
            // A name of a team the kiosk knows of, and a lease twice: a
            // file from another time. (A name another kiosk welcomed
            // offline since is no kiosk's to know.)
            std::string text = readFile(kiosk.file(leasePoolPath));
            const size_t header = text.find('\n');
            std::vector<std::string> known;
            std::istringstream copy(readFile(kiosk.file(teamCopyPath)));
            std::string line;
            std::getline(copy, line); // its header
            while (std::getline(copy, line)) {
                std::istringstream fields(line);
                std::string id, word, suffix;
                if (fields >> id >> word >> suffix)
                    known.push_back(word + " " + suffix + "\n");
            }
            if (header == std::string::npos || known.empty())
                break;
            const size_t end = text.find('\n', header + 1);
            const std::string again =
                end == std::string::npos ? "" : text.substr(header + 1, end - header);
            text.insert(header + 1, known[rng() % known.size()] + again);
            std::ofstream(kiosk.file(leasePoolPath)) << text;
        }
        }
    }

    // Every kiosk healed and started, every journal written: then the
    // database and the tallies must agree.
    void healAndCheck() {
        for (ModelKiosk& kiosk : kiosks) {
            cut(kiosk, false);
            start(kiosk);
        }
        for (ModelKiosk& kiosk : kiosks) {
            const bool written = eventually(
                [&] { return readFile(kiosk.file(journalPath)).empty() && kiosk.store->kept(); });
            ASSERT_TRUE(written) << "a journal not written after the heal: "
                                 << readFile(kiosk.file(journalPath));
        }
        Tally now = tally;
        for (ModelKiosk& kiosk : kiosks) {
            StoreTally counted;
            ASSERT_TRUE(storeTally(*kiosk.store, counted));
            add(now, counted);
        }
        const auto value = [&](const std::string& sql) { return sqlValue(uri, sql); };
        // Each entry once in the counts; an entry whose write went through
        // but whose answer was lost with the connection is counted when it
        // is sent again, as written before.
        const uint64_t firstTime =
            static_cast<uint64_t>(now.welcomes + now.moves + now.conflicts + now.taken + now.aside);
        EXPECT_LE(firstTime, now.kept) << "an entry counted twice";
        EXPECT_GE(firstTime + static_cast<uint64_t>(now.repeats), now.kept)
            << "an entry kept that no merge accounts for";
        const auto number = [&](const std::string& sql) { return std::stoull(value(sql)); };
        EXPECT_EQ(number("SELECT count(*) FROM moves WHERE NOT welcome") +
                      number("SELECT count(*) FROM conflicts WHERE NOT welcome"),
                  now.shownMoves)
            << "every confirmation shown is written once or kept as a conflict";
        EXPECT_EQ(now.taken, 0) << "a welcome's leased name was taken";
        EXPECT_EQ(value("SELECT count(*) FROM conflicts WHERE welcome"), "0");
        EXPECT_EQ(value("SELECT count(*) FROM teams"), std::to_string(given.size()))
            << "every team welcomed is there, and no other";
        EXPECT_EQ(value("SELECT count(*) - count(DISTINCT (suffix, word_index)) FROM teams"), "0")
            << "two teams carry one name";
        EXPECT_EQ(value("SELECT count(*) FROM moves WHERE confirmed_at > written_at + interval"
                        " '5 s' OR confirmed_at < to_timestamp(" +
                        std::to_string(began - 5) + ")"),
                  "0")
            << "a moment written on a kiosk's clock, not the server's";
    }

    std::string uri;
    ModelKiosk kiosks[kKiosks];
    std::mt19937 rng;
    Tally tally;
    std::vector<std::string> names;
    std::set<std::string> given;
    int64_t began = static_cast<int64_t>(time(nullptr));
};

TEST_F(MergeModel, EveryEntryIsWrittenOnceOrAccountedFor) {
    const unsigned seed = envNumber("TOVAQUILL_MODEL_SEED", 20270105);
    const unsigned steps = envNumber("TOVAQUILL_MODEL_STEPS", 3000);
    SCOPED_TRACE("replay with TOVAQUILL_MODEL_SEED=" + std::to_string(seed) +
                 " TOVAQUILL_MODEL_STEPS=" + std::to_string(steps));
    rng.seed(seed);
    for (ModelKiosk& kiosk : kiosks) {
        kiosk.skew = static_cast<double>(static_cast<int>(rng() % 7) - 3) * 3600.0;
        start(kiosk);
    }
    testing::internal::CaptureStderr();
    const auto began = std::chrono::steady_clock::now();
    for (unsigned step = 1; step <= steps && !HasFailure(); ++step) {
        ModelKiosk& kiosk = kiosks[rng() % kKiosks];
        const unsigned roll = rng() % 100;
        if (roll < 3) {
            carryJournal(kiosk, kiosks[rng() % kKiosks]);
        } else if (roll < 6) {
            damage(kiosk);
        } else if (roll < 12) {
            stop(kiosk); // a restart, or a kill: a cut kiosk writes nothing on its way out
        } else if (roll < 22) {
            cut(kiosk, !kiosk.cut);
        } else {
            start(kiosk);
            if (roll < 45)
                welcome(kiosk);
            else
                confirm(kiosk);
        }
        if (step % 150 == 0 || step == steps)
            healAndCheck();
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    testing::internal::GetCapturedStderr();
    RecordProperty("steps_per_second", std::to_string(steps / seconds));
    printf("merge model: %u steps in %.1f s (%.0f steps a second), %zu teams\n", steps, seconds,
           steps / seconds, names.size());
}

} // namespace
