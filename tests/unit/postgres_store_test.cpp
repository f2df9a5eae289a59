// What only the database store has to get right: its tables, the settings
// and databases it must refuse, the outages it must start and play through,
// two kiosks confirming at once, and a journal that loses nothing confirmed.
#include "teams/pg_schema.h"
#include "teams/pg_tasks.h"
#include "teams/postgres_store.h"

#include "eventually.h"
#include "fake_platform.h"
#include "net_gate.h"
#include "pg_cluster.h"
#include "screen_test.h"
#include "store_answers.h"
#include "tasks/task_catalogue.h"
#include "tasks/team_report.h"
#include "teams/advance_journal.h"
#include "teams/pg_leases.h"
#include "teams/place_names.h"
#include "teams/team_store.h"
#include "temp_dir.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char* kTasks = "00000000000000aa";
constexpr auto kOfflineAfterForTests = std::chrono::seconds(1);

std::string journalText() {
    std::ifstream file(journalPath);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

class PostgresStoreTest : public testing::Test {
  protected:
    void SetUp() override {
        resetWorld();
        uri = freshPgDatabase();
        ASSERT_FALSE(uri.empty()) << "no throwaway PostgreSQL cluster";
    }
    void TearDown() override {
        thawPgCluster(false); // a test that froze it and failed half-way
        if (!pgClusterDir().empty())
            startPgCluster(); // a test that stopped it and failed half-way
    }
    // A store on `setting`, started with the kiosk's tasks; nullptr when
    // it refused. What it said on standard error in `errors`.
    static std::unique_ptr<TeamStore> startOn(const std::string& setting, std::string& errors,
                                              const char* tasks = kTasks,
                                              const std::string& text = "") {
        testing::internal::CaptureStderr();
        auto store = openTeamStore(setting.c_str());
        if (store && !store->start(tasks, text))
            store.reset();
        errors = testing::internal::GetCapturedStderr();
        return store;
    }
    std::unique_ptr<TeamStore> open(std::string& errors) { return startOn(uri, errors); }
    // A store of a database this game can use: opened without a word.
    std::unique_ptr<TeamStore> openQuietly() {
        std::string errors;
        auto store = open(errors);
        EXPECT_EQ(errors, "");
        return store;
    }
    std::string value(const std::string& sql) { return sqlValue(uri, sql); }
    std::string taskOfAll() {
        return value("SELECT string_agg(task_index || ',' || task_counter, ' ' ORDER BY id)"
                     " FROM teams");
    }
    TempWorkDir workDir; // the kiosk's directory, where its journal lives
    std::string uri;
};

// The name the next online welcome takes: the first that no team carries
// and no kiosk holds leased.
std::string nextFreeName(const std::string& uri) {
    const std::string place = sqlValue(
        uri, "SELECT p FROM generate_series(0, 100000) p WHERE NOT EXISTS (SELECT 1 FROM teams"
             " WHERE suffix = p / 200 AND word_index = p % 200) AND NOT EXISTS (SELECT 1 FROM"
             " leases WHERE suffix = p / 200 AND word_index = p % 200) ORDER BY p LIMIT 1");
    const int at = std::stoi(place);
    return formatCodeName(CodeName{at % kCodeWordCount, at / kCodeWordCount});
}

// The journal's entries, as the kiosk reads them.
std::vector<JournalEntry> journalEntries() {
    return readJournal(journalPath).entries;
}

bool oneLineStartingWith(const std::string& text, const std::string& start) {
    return text.rfind(start, 0) == 0 && text.find('\n') == text.size() - 1;
}

TEST_F(PostgresStoreTest, TablesAreMadeOnceWhateverTheNumberOfKiosksStarting) {
    std::vector<std::thread> kiosks;
    std::vector<int> opened(6, 0);
    std::vector<TempDir> dirs(opened.size()); // each kiosk in a directory of its own
    for (size_t i = 0; i < opened.size(); ++i)
        kiosks.emplace_back([&, i] {
            auto store = makePostgresStore(uri.c_str(), dirs[i].path.string());
            opened[i] = store->start(kTasks, "");
        });
    for (std::thread& kiosk : kiosks)
        kiosk.join();
    EXPECT_EQ(opened, std::vector<int>(6, 1));
    EXPECT_EQ(value("SELECT schema_version FROM teams_meta"), std::to_string(kSchemaVersion));
    EXPECT_EQ(value("SELECT count(*) FROM teams_meta"), "1");
    EXPECT_EQ(value("SELECT count(*) || ',' || count(DISTINCT kiosk) FROM leases"),
              std::to_string(6 * kLeasePoolSize) + ",6")
        << "each kiosk holds names of its own";
    auto store = openQuietly();
    ASSERT_TRUE(store);
    const std::string next = nextFreeName(uri);
    const StoreAnswer made = created(*store, firstTaskFor(1));
    EXPECT_EQ(made.outcome, StoreOutcome::Made);
    EXPECT_EQ(formatCodeName(made.team.codeName), next);
    store.reset();
    EXPECT_TRUE(openQuietly()) << "a second start leaves the tables and the team as they are";
    EXPECT_EQ(value("SELECT count(*) FROM teams"), "1");
}

TEST_F(PostgresStoreTest, DatabasesNotTheGamesAreRefusedUntouched) {
    struct Case {
        const char* what;
        const char* setup;
        const char* check; // a query whose answer must not change
        const char* says;
    } const cases[] = {
        {"newer schema", "UPDATE teams_meta SET schema_version = schema_version + 1",
         "SELECT schema_version || ',' || (SELECT count(*) FROM teams) FROM teams_meta", "newer"},
        {"another shape", "ALTER TABLE teams ADD COLUMN score integer",
         "SELECT count(*) FROM teams", "other columns"},
        {"a column gone", "ALTER TABLE teams DROP COLUMN task_counter",
         "SELECT count(*) FROM teams", "other columns"},
        {"a stranger's teams table",
         "DROP TABLE teams_meta; DROP TABLE teams;"
         "CREATE TABLE teams (name text)",
         "SELECT to_regclass('teams_meta') IS NULL", "did not make"},
        {"meta without its row", "DELETE FROM teams_meta", "SELECT count(*) FROM teams_meta",
         "not the game's"},
        {"other tasks", "UPDATE teams_tasks SET fingerprint = '00000000000000bb'",
         "SELECT fingerprint FROM teams_tasks", "this kiosk's tasks"},
        {"a kiosks column renamed", "ALTER TABLE kiosks RENAME COLUMN applied TO applied_up_to",
         "SELECT count(*) FROM kiosks", "\"kiosks\" has no column \"applied\""},
        {"the copies' trigger dropped", "DROP TRIGGER teams_changed ON teams",
         "SELECT count(*) FROM teams", "trigger \"teams_changed\""},
        {"the copies' trigger disabled", "ALTER TABLE teams DISABLE TRIGGER teams_changed",
         "SELECT count(*) FROM teams", "trigger \"teams_changed\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        uri = freshPgDatabase();
        ASSERT_TRUE(openQuietly());
        ASSERT_TRUE(runSql(uri, c.setup));
        const std::string before = value(c.check);
        std::string errors;
        EXPECT_FALSE(open(errors));
        EXPECT_TRUE(oneLineStartingWith(errors, "tovaquill: TOVAQUILL_TEAMS: ")) << errors;
        EXPECT_NE(errors.find(c.says), std::string::npos) << errors;
        EXPECT_EQ(value(c.check), before);
    }
}

// Which settings stop a kiosk from starting, and which leave it starting in
// an outage: only what waiting cannot mend is refused.
// Told apart by the server's codes, never its words: the same table passes
// against a server that speaks German (TOVAQUILL_PG_LC_MESSAGES).
TEST_F(PostgresStoreTest, StartUpRefusesOnlySettingsThatCanNeverWork) {
    const TempDir noServer("tovaquill-nosrv"); // a socket directory without a server
    ASSERT_FALSE(noServer.path.empty());
    const std::string empty = noServer.path.string();
    // A server whose every slot for the kiosk's role is taken, and a
    // database that is read-only (as a standby is).
    ASSERT_TRUE(runSql(uri, "DO $$BEGIN CREATE ROLE kiosk_full LOGIN CONNECTION LIMIT 0;"
                            " EXCEPTION WHEN duplicate_object THEN NULL; END$$"));
    const std::string database = value("SELECT current_database()");
    // A role that must give its password, which the cluster's other roles
    // need not.
    ASSERT_TRUE(runSql(uri, "DO $$BEGIN CREATE ROLE kiosk_pw LOGIN PASSWORD 'right';"
                            " EXCEPTION WHEN duplicate_object THEN NULL; END$$"));
    const std::string hba = pgClusterDir() + "/data/pg_hba.conf";
    std::stringstream rules;
    rules << std::ifstream(hba).rdbuf();
    if (rules.str().rfind("local all kiosk_pw", 0) != 0)
        std::ofstream(hba) << "local all kiosk_pw scram-sha-256\n" << rules.str();
    ASSERT_TRUE(runSql(uri, "SELECT pg_reload_conf()"));
    const std::string asKioskPw =
        "postgresql:///" + database + "?host=" + pgClusterDir() + "&user=kiosk_pw";
    const std::string readOnly = freshPgDatabase();
    ASSERT_TRUE(runSql(readOnly, "ALTER DATABASE " +
                                     sqlValue(readOnly, "SELECT current_database()") +
                                     " SET default_transaction_read_only = on"));
    // A server without TLS, over TCP: a kiosk that demands TLS can never
    // have it there.
    NetGate* tcp = openPgNetGate();
    ASSERT_NE(tcp, nullptr);
    const std::string overTcp = netGateUri(tcp, database);
    struct Case {
        std::string setting;
        bool starts;
        const char* says;
        const char* names = ""; // also in the line
    } const cases[] = {
        {"postgresql:///teams?host=" + empty + "&connect_timeout=abc", false,
         "tovaquill: TOVAQUILL_TEAMS is neither empty", "connect_timeout"},
        {"service=tovaquill_no_such_service", false, "tovaquill: TOVAQUILL_TEAMS: cannot connect"},
        {overTcp + (overTcp.find('?') == std::string::npos ? "?" : "&") + "sslmode=require", false,
         "tovaquill: TOVAQUILL_TEAMS: cannot connect"},
        // A host of the venue's network reached without verifying it: a
        // warning first, then the outage.
        {"host=dbhost.invalid dbname=tovaquill connect_timeout=1", true,
         "tovaquill: warning: TOVAQUILL_TEAMS reaches dbhost.invalid:5432 without verifying",
         "\ntovaquill: the teams database cannot be reached right now (TOVAQUILL_TEAMS names "
         "dbhost.invalid"},
        {"savedat.bin", false, "tovaquill: TOVAQUILL_TEAMS is neither empty"},
        {"hello world", false, "tovaquill: TOVAQUILL_TEAMS is neither empty"},
        {"mysql://kiosk@host/teams", false, "tovaquill: TOVAQUILL_TEAMS is neither empty"},
        {"postgresql://host/db?colour=red", false, "tovaquill: TOVAQUILL_TEAMS is neither empty"},
        {pgDatabaseUri("no_such_database"), false, "tovaquill: TOVAQUILL_TEAMS: cannot connect"},
        {"postgresql:///postgres?host=" + pgClusterDir() + "&user=nobody_here", false,
         "tovaquill: TOVAQUILL_TEAMS: cannot connect"},
        {"host=" + empty + " dbname=teams", true,
         "tovaquill: the teams database cannot be reached"},
        {"postgresql:///teams?host=" + empty, true,
         "tovaquill: the teams database cannot be reached"},
        {"postgresql:///" + database + "?host=" + pgClusterDir() + "&user=kiosk_full", true,
         "tovaquill: the teams database has no connection left for this kiosk right now (too "
         "many clients"},
        {readOnly, true, "tovaquill: the teams database cannot be reached"},
        {asKioskPw, false, "tovaquill: TOVAQUILL_TEAMS: cannot connect"}, // no password
        {asKioskPw + "&password=wrong", false, "tovaquill: TOVAQUILL_TEAMS: cannot connect"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting);
        std::string errors;
        auto store = startOn(c.setting, errors);
        EXPECT_EQ(store != nullptr, c.starts);
        const bool warned = errors.rfind("tovaquill: warning:", 0) == 0;
        EXPECT_TRUE(warned ? errors.rfind(c.says, 0) == 0 &&
                                 std::count(errors.begin(), errors.end(), '\n') == 2
                           : oneLineStartingWith(errors, c.says))
            << errors;
        EXPECT_NE(errors.find(c.names), std::string::npos) << errors;
        if (store) {
            EXPECT_EQ(store->load(), 0U);
            EXPECT_EQ(lookedUp(*store, "angle").outcome, StoreOutcome::Unreachable);
            EXPECT_TRUE(store->usable());
        }
    }
    closeNetGate(tcp);
}

// A server whose connections are all taken: the kiosk says so, not that
// the server cannot be reached, keeps trying, and plays once a slot frees.
TEST_F(PostgresStoreTest, AKioskRefusedForTooManyClientsSaysSoAndPlaysOnceASlotFrees) {
    ASSERT_TRUE(runSql(uri, "DO $$BEGIN CREATE ROLE kiosk_one LOGIN CONNECTION LIMIT 1;"
                            " EXCEPTION WHEN duplicate_object THEN NULL; END$$;"
                            " GRANT ALL ON SCHEMA public TO kiosk_one"));
    const std::string asOne = "postgresql:///" + value("SELECT current_database()") +
                              "?host=" + pgClusterDir() + "&user=kiosk_one";
    ASSERT_TRUE(openQuietly()) << "the tables, made by the cluster's owner";
    ASSERT_TRUE(runSql(uri, "GRANT ALL ON ALL TABLES IN SCHEMA public TO kiosk_one;"
                            " GRANT ALL ON ALL SEQUENCES IN SCHEMA public TO kiosk_one"));
    PgLink holder;
    std::string failure;
    ASSERT_TRUE(pgOpen(holder, asOne.c_str(), failure)) << failure;
    std::string errors;
    auto store = startOn(asOne, errors);
    ASSERT_TRUE(store) << errors;
    EXPECT_TRUE(oneLineStartingWith(errors, "tovaquill: the teams database has no connection "
                                            "left for this kiosk right now (too many clients"))
        << errors;
    pgClose(holder);
    testing::internal::CaptureStderr();
    EXPECT_TRUE(eventually([&] {
        return created(*store, firstTaskFor(1)).outcome == StoreOutcome::Made;
    })) << "the kiosk kept trying";
    testing::internal::GetCapturedStderr();
}

// Failures that mend, mid-event: a database turned read-only (as a standby
// that took over before its promotion), every slot of the kiosk's role
// taken, the server stopped. The kiosk never ends and drops nothing: it
// plays on from its copy and writes it all once the failure is mended.
TEST_F(PostgresStoreTest, AKioskPlaysOnThroughFailuresThatMend) {
    const std::string database = value("SELECT current_database()");
    ASSERT_TRUE(runSql(uri, "DO $$BEGIN CREATE ROLE kiosk_mid LOGIN;"
                            " EXCEPTION WHEN duplicate_object THEN NULL; END$$;"
                            "GRANT CREATE ON SCHEMA public TO kiosk_mid"));
    const std::string kiosk =
        "postgresql:///" + database + "?host=" + pgClusterDir() + "&user=kiosk_mid";
    const std::string endKiosks = "SELECT pg_terminate_backend(pid) FROM pg_stat_activity"
                                  " WHERE usename = 'kiosk_mid'";
    struct Case {
        const char* what;
        std::function<bool()> fail;
        std::function<bool()> mend;
    } const cases[] = {
        {"read-only",
         [&] {
             return runSql(uri, "ALTER DATABASE " + database +
                                    " SET default_transaction_read_only = on") &&
                    runSql(uri, endKiosks);
         },
         [&] {
             return runSql(uri, "BEGIN READ WRITE; ALTER DATABASE " + database +
                                    " SET default_transaction_read_only = off; COMMIT");
         }},
        {"full",
         [&] {
             return runSql(uri, "ALTER ROLE kiosk_mid CONNECTION LIMIT 0") &&
                    runSql(uri, endKiosks);
         },
         [&] { return runSql(uri, "ALTER ROLE kiosk_mid CONNECTION LIMIT -1"); }},
        {"stopped", [] { return stopPgCluster(); }, [] { return startPgCluster(); }},
    };
    std::string errors;
    auto store = startOn(kiosk, errors);
    ASSERT_TRUE(store) << errors;
    const int32_t first = firstTaskFor(1);
    Team team = created(*store, first).team;
    int32_t at = first;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testing::internal::CaptureStderr();
        ASSERT_TRUE(c.fail());
        Team found = lookedUp(*store, formatCodeName(team.codeName)).team;
        ASSERT_EQ(found.taskIndex, at) << "from the copy";
        store->advance(found, at, nextTaskIndex(at));
        at = nextTaskIndex(at);
        EXPECT_EQ(created(*store, first).outcome, StoreOutcome::Made) << "a leased name";
        ASSERT_TRUE(eventually([&] { return store->kept(); }));
        EXPECT_FALSE(store->moveLost());
        EXPECT_TRUE(store->usable()) << "a failure that mends never ends a kiosk";
        ASSERT_TRUE(c.mend());
        lookedUp(*store, "angle"); // players: a try now
        EXPECT_TRUE(eventually([&] { return journalText().empty(); }));
        const std::string said = testing::internal::GetCapturedStderr();
        // A full server may be the first the kiosk hears of, before the end
        // of its connection: it says so in its own words.
        EXPECT_TRUE(said.find("the teams database cannot be reached right now") !=
                        std::string::npos ||
                    said.find("the teams database has no connection left for this kiosk") !=
                        std::string::npos)
            << said;
        EXPECT_EQ(value("SELECT task_index FROM teams WHERE id = 1"), std::to_string(at));
    }
    EXPECT_EQ(value("SELECT count(*) FROM teams"), "4") << "three welcomed while it failed";
}

// A kiosk that never had a copy, started while its server was down, loads
// the teams, with their lines, once the server answers.
TEST_F(PostgresStoreTest, AKioskWithoutACopyStartedInAnOutageLoadsTheTeamsWhenTheServerAnswers) {
    std::string name;
    {
        TempDir elsewhere; // another kiosk
        auto store = makePostgresStore(uri.c_str(), elsewhere.path.string());
        ASSERT_TRUE(store->start(kTasks, ""));
        name = formatCodeName(created(*store, firstTaskFor(1)).team.codeName);
    }
    ASSERT_TRUE(stopPgCluster());
    std::string errors;
    testing::internal::CaptureStdout();
    auto store = open(errors);
    ASSERT_TRUE(store);
    EXPECT_TRUE(oneLineStartingWith(errors, "tovaquill: the teams database cannot be reached"))
        << errors;
    EXPECT_EQ(lookedUp(*store, name).outcome, StoreOutcome::Unreachable) << "no copy to ask";
    ASSERT_TRUE(startPgCluster());
    EXPECT_TRUE(eventually([&] { return store->load() == 1; }));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "loading line " + name + "\n");
    EXPECT_EQ(lookedUp(*store, name).outcome, StoreOutcome::Found);
}

// The other kiosk, in this test, is a second connection doing what its
// store does when its players confirm the same task.
TEST_F(PostgresStoreTest, TwoKiosksConfirmingTheSameTaskMoveTheTeamOnce) {
    auto store = openQuietly();
    ASSERT_TRUE(store);
    const int32_t first = firstTaskFor(2);
    const int32_t second = nextTaskIndex(first);
    Team team = created(*store, first).team;
    ASSERT_TRUE(runSql(
        uri, "UPDATE teams SET task_index = " + std::to_string(second) +
                 ", task_counter = task_counter + 1 WHERE task_index = " + std::to_string(first)));
    testing::internal::CaptureStderr();
    store->advance(team, first, second);
    EXPECT_EQ(team.taskIndex, second) << "the visit goes on at once";
    ASSERT_TRUE(eventually([&] { return store->kept(); }));
    EXPECT_TRUE(eventually([&] { return journalText().empty(); }));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(taskOfAll(), std::to_string(second) + ",2") << "moved once";
    EXPECT_EQ(lookedUp(*store, formatCodeName(team.codeName)).team.taskCounter, 2);
    EXPECT_EQ(value("SELECT from_task || ',' || to_task || ',' || found_task FROM conflicts"),
              std::to_string(first) + "," + std::to_string(second) + "," + std::to_string(second))
        << "the second confirmation is listed";
}

// Players who confirmed may log in again at once: the move is in the
// database before the log-in is answered, though it leaves the journal only
// afterwards; by the end of the run it has left it.
TEST_F(PostgresStoreTest, ALogInRightAfterAConfirmationFindsTheTeamMoved) {
    auto store = openQuietly();
    ASSERT_TRUE(store);
    const int32_t first = firstTaskFor(2);
    const int32_t second = nextTaskIndex(first);
    Team team = created(*store, first).team;
    store->advance(team, first, second);
    const StoreAnswer found = lookedUp(*store, formatCodeName(team.codeName));
    EXPECT_EQ(found.team.taskIndex, second);
    EXPECT_EQ(found.team.taskCounter, 2);
    Team again = found.team;
    store->advance(again, second, nextTaskIndex(second));
    store->finish();
    EXPECT_EQ(journalText(), "") << "written before the end, so out of the journal";
    EXPECT_EQ(taskOfAll(), std::to_string(nextTaskIndex(second)) + ",3");
}

// A welcome prepares its naming statement once per connection: after the
// server ended the connection (a restart, an operator), the next welcome
// prepares it again on the new one, and no player hears of it.
TEST_F(PostgresStoreTest, AWelcomeAfterTheConnectionWasEndedMakesItsTeam) {
    auto store = openQuietly();
    ASSERT_TRUE(store);
    for (int i = 0; i < 3; ++i) {
        const std::string expected = nextFreeName(uri);
        const StoreAnswer made = created(*store, firstTaskFor(1));
        ASSERT_EQ(made.outcome, StoreOutcome::Made);
        EXPECT_EQ(formatCodeName(made.team.codeName), expected);
        ASSERT_TRUE(runSql(uri, "SELECT pg_terminate_backend(pid) FROM pg_stat_activity"
                                " WHERE application_name = 'tovaquill'"));
        ASSERT_TRUE(eventually([&] { // the server process has gone, between two visits
            return value("SELECT count(*) FROM pg_stat_activity"
                         " WHERE application_name = 'tovaquill'") == "0";
        }));
    }
}

TEST_F(PostgresStoreTest, ATeamMadeAtAnotherKioskLogsInHere) {
    auto here = openQuietly();
    ASSERT_TRUE(here);
    // Made elsewhere, in the first two names free: apple10 and arch10.
    ASSERT_TRUE(runSql(uri, "INSERT INTO teams (reserved, word_index, suffix, task_index)"
                            " VALUES (0, 2, 10, 5), (0, 3, 10, -1)"));
    StoreAnswer found = lookedUp(*here, "apple10");
    EXPECT_EQ(found.outcome, StoreOutcome::Found);
    EXPECT_EQ(found.team.taskIndex, 5);
    EXPECT_EQ(lookedUp(*here, "arch10").outcome, StoreOutcome::Finished);
    EXPECT_EQ(lookedUp(*here, "hello").outcome, StoreOutcome::NotACode);
    testing::internal::CaptureStdout();
    EXPECT_EQ(lookedUp(*here, "army").outcome, StoreOutcome::NoSuchTeam) << "leased: no team";
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "ERRRRRR\n");
    ASSERT_TRUE(runSql(uri, "UPDATE teams_meta SET first_free = 2002"));
    EXPECT_EQ(formatCodeName(created(*here, firstTaskFor(3)).team.codeName), "arm10")
        << "the other kiosk's names are taken";
}

// Only the newest question is answered: a late answer never lands on the
// next visit's screen.
TEST_F(PostgresStoreTest, AQuestionThatIsNotTheNewestIsNeverAnswered) {
    auto store = openQuietly();
    ASSERT_TRUE(store);
    const StoreQuestion old = store->askCreate(firstTaskFor(1));
    const StoreQuestion newer = store->askFind("angle");
    const StoreAnswer answer = awaitAnswer(*store, newer);
    EXPECT_NE(answer.outcome, StoreOutcome::Pending);
    EXPECT_EQ(store->answer(old).outcome, StoreOutcome::Pending);
    EXPECT_EQ(store->answer(newer).outcome, StoreOutcome::Pending) << "handed over once";
}

// The server stopped: the kiosk plays on from its copy. A welcome takes the
// first leased name, a log-in finds the team where the journal has it, and
// once the server is back all of it is written, once.
TEST_F(PostgresStoreTest, ProgressMadeWhileTheServerIsAwayIsWrittenWhenItIsBack) {
    auto store = openQuietly();
    ASSERT_TRUE(store);
    const int32_t first = firstTaskFor(1);
    const int32_t second = nextTaskIndex(first);
    const int32_t third = nextTaskIndex(second);
    Team team = created(*store, first).team;
    const std::string name = formatCodeName(team.codeName);

    ASSERT_TRUE(stopPgCluster());
    testing::internal::CaptureStderr();
    store->advance(team, first, second);
    const StoreAnswer welcomed = created(*store, firstTaskFor(2));
    EXPECT_EQ(welcomed.outcome, StoreOutcome::Made);
    EXPECT_EQ(formatCodeName(welcomed.team.codeName), "angle") << "the first name leased";
    EXPECT_EQ(welcomed.team.taskIndex, firstTaskFor(2));
    const StoreAnswer found = lookedUp(*store, name);
    EXPECT_EQ(found.outcome, StoreOutcome::Found);
    EXPECT_EQ(found.team.taskIndex, second) << "the copy, with the journal on top";
    EXPECT_EQ(lookedUp(*store, "angle").team.taskIndex, firstTaskFor(2));
    testing::internal::CaptureStdout();
    EXPECT_EQ(lookedUp(*store, "ant").outcome, StoreOutcome::NoSuchTeam) << "leased, no team";
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "ERRRRRR\n");
    store->advance(team, second, third);
    ASSERT_TRUE(eventually([&] { return store->kept(); }));
    const std::vector<JournalEntry> kept = journalEntries();
    ASSERT_EQ(kept.size(), 3u);
    EXPECT_EQ(kept[0].kind, EntryKind::Move);
    EXPECT_EQ(kept[1].kind, EntryKind::Welcome);
    EXPECT_EQ(kept[2].kind, EntryKind::Move);
    EXPECT_LT(kept[0].seq, kept[1].seq);
    EXPECT_LT(kept[1].seq, kept[2].seq);
    const std::string during = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(oneLineStartingWith(during, "tovaquill: the teams database cannot be reached"))
        << during;
    EXPECT_EQ(team.taskIndex, third) << "the kiosk plays on";

    testing::internal::CaptureStderr();
    ASSERT_TRUE(startPgCluster());
    EXPECT_TRUE(eventually([&] { return journalText().empty(); }));
    EXPECT_EQ(taskOfAll(), std::to_string(third) + ",3 " + std::to_string(firstTaskFor(2)) + ",1");
    EXPECT_EQ(value("SELECT count(*) FROM leases WHERE word_index = 0 AND suffix = 0"), "0")
        << "the lease became a team";
    EXPECT_EQ(created(*store, first).outcome, StoreOutcome::Made);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "tovaquill: the teams database can be used again\n"
              "tovaquill: the journal teams-journal is written to the teams database: 1 team "
              "welcomed offline written, 2 confirmations written\n");
    EXPECT_EQ(value("SELECT merged_welcomes || ',' || merged_moves || ',' || merged_conflicts"
                    " FROM kiosks"),
              "1,2,0")
        << "what the kiosk merged when it came back";
    const auto step = [](bool welcome, int32_t from, int32_t to) {
        return std::string(welcome ? "welcome " : "move ") + std::to_string(from) + ">" +
               std::to_string(to);
    };
    EXPECT_EQ(value("SELECT string_agg(CASE WHEN welcome THEN 'welcome ' ELSE 'move ' END ||"
                    " from_task || '>' || to_task, ', ' ORDER BY id) FROM moves"),
              step(true, first, first) + ", " + step(false, first, second) + ", " +
                  step(true, firstTaskFor(2), firstTaskFor(2)) + ", " + step(false, second, third) +
                  ", " + step(true, first, first))
        << "every team's story, in the order written";
}

// A server that answers nothing (a silent network): every call returns at
// once, a question unanswered for a second is answered from the copy, and
// once the server answers again everything lands exactly once.
TEST_F(PostgresStoreTest, ASilentServerHoldsNoCallAndLosesNoMove) {
    auto store = openQuietly();
    ASSERT_TRUE(store);
    const int32_t first = firstTaskFor(2);
    const int32_t second = nextTaskIndex(first);
    Team team = created(*store, first).team;
    const std::string name = formatCodeName(team.codeName);
    ASSERT_TRUE(freezePgCluster());
    testing::internal::CaptureStderr();
    store->advance(team, first, second);
    ASSERT_TRUE(eventually([&] { return store->kept(); }));
    ASSERT_EQ(journalEntries().size(), 1u);
    const auto asked = std::chrono::steady_clock::now();
    const StoreQuestion welcome = store->askCreate(first);
    EXPECT_EQ(store->answer(welcome).outcome, StoreOutcome::Pending);
    const StoreAnswer made = awaitAnswer(*store, welcome);
    EXPECT_EQ(made.outcome, StoreOutcome::Made);
    EXPECT_GE(std::chrono::steady_clock::now() - asked, kOfflineAfterForTests)
        << "the database had its second";
    const StoreQuestion logIn = store->askFind(name);
    EXPECT_EQ(store->answer(logIn).outcome, StoreOutcome::Pending);
    EXPECT_EQ(awaitAnswer(*store, logIn).team.taskIndex, second);
    ASSERT_TRUE(thawPgCluster(false));
    EXPECT_TRUE(eventually([&] { return journalText().empty(); }));
    EXPECT_EQ(value("SELECT task_index || ',' || task_counter FROM teams WHERE id = 1"),
              std::to_string(second) + ",2");
    // The welcome the frozen server ran after the kiosk stopped waiting made
    // nothing: the players were given the leased name.
    EXPECT_EQ(value("SELECT string_agg(word_index || '.' || suffix, ' ' ORDER BY id) FROM teams"),
              std::to_string(team.codeName.wordIndex) + "." + std::to_string(team.codeName.suffix) +
                  " " + std::to_string(made.team.codeName.wordIndex) + "." +
                  std::to_string(made.team.codeName.suffix));
    testing::internal::GetCapturedStderr();
}

// The kiosk killed while its server was silent, started again while it still
// was, and the server coming back as after a crash: the restarted kiosk logs
// the team in from the copy on its disk, and the move it confirmed before
// the kill is written once.
TEST_F(PostgresStoreTest, AKioskKilledInAnOutageWritesItsMovesAfterItsRestart) {
    const int32_t first = firstTaskFor(3);
    const int32_t second = nextTaskIndex(first);
    std::string name;
    {
        auto store = openQuietly();
        ASSERT_TRUE(store);
        name = formatCodeName(created(*store, first).team.codeName);
    }
    ASSERT_TRUE(runSql(uri, "CHECKPOINT")); // the test server commits without waiting
    ASSERT_TRUE(freezePgCluster());
    const pid_t kiosk = fork();
    ASSERT_GE(kiosk, 0);
    if (kiosk == 0) {
        auto store = makePostgresStore(uri.c_str());
        Team team = store->start(kTasks, "") ? lookedUp(*store, name).team : Team{};
        store->advance(team, first, second);
        while (!store->kept()) // as the success screen waits
            store->awaitNews(1);
        kill(getpid(), SIGKILL); // nothing of the store's own ending runs
    }
    int status = 0;
    waitpid(kiosk, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    ASSERT_EQ(journalEntries().size(), 1u);
    std::string errors;
    testing::internal::CaptureStdout();
    auto restarted = open(errors); // waits out the connection time-out
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "loading line " + name + "\n")
        << "loaded from its copy";
    ASSERT_TRUE(restarted);
    EXPECT_TRUE(oneLineStartingWith(errors, "tovaquill: the teams database cannot be reached"))
        << errors;
    EXPECT_EQ(lookedUp(*restarted, name).team.taskIndex, second);
    ASSERT_TRUE(thawPgCluster(true));
    EXPECT_TRUE(eventually([&] { return journalText().empty(); }));
    EXPECT_EQ(taskOfAll(), std::to_string(second) + ",2");
}

TEST_F(PostgresStoreTest, FinishNamesWhatCouldNotBeWrittenAndKeepsItInTheJournal) {
    const int32_t first = firstTaskFor(4);
    teamPlaceName = teamPlaceText; // as the kiosk's program names places
    {
        auto store = openQuietly();
        ASSERT_TRUE(store);
        created(*store, first);
        Team other = created(*store, first).team;
        ASSERT_TRUE(stopPgCluster());
        testing::internal::CaptureStderr();
        store->advance(other, first, nextTaskIndex(first));
        created(*store, first);
        store->finish();
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_NE(said.find("tovaquill: progress not written to the teams database yet, kept in " +
                            journalPath + " for the next start: " + formatCodeName(other.codeName) +
                            " (" + teamPlaceText(first) + " confirmed), angle (welcomed at " +
                            teamPlaceText(first) + ")\n"),
                  std::string::npos)
            << said;
    }
    ASSERT_TRUE(startPgCluster());
    EXPECT_EQ(value("SELECT count(*) FROM teams WHERE task_index = " + std::to_string(first)), "2");
    std::string errors;
    auto next = open(errors);
    ASSERT_TRUE(next);
    EXPECT_EQ(errors, "tovaquill: the journal " + journalPath +
                          " is written to the teams database: 1 team welcomed offline written, 1 "
                          "confirmation written\n")
        << "the merge at start-up says what it did";
    EXPECT_TRUE(eventually([&] { return journalText().empty(); }));
    EXPECT_EQ(value("SELECT count(*) FROM teams WHERE task_index = " + std::to_string(first)), "2")
        << "one moved on, one welcomed";
    EXPECT_EQ(value("SELECT merged_welcomes || ',' || merged_moves FROM kiosks"), "1,1")
        << "the merge at start-up is the kiosk's last on the page";
}

// The server ends the connection between two statements of a transaction,
// at each statement in turn: the transaction is done whole or not at all,
// and says which.
std::string cutUri; // where the connection is cut
int cutAt = 0;      // the statement inside a transaction before which it is cut
int statements = 0;

void cutBeforeStatement(PgLink& link) {
    if (++statements != cutAt)
        return;
    runSql(cutUri, "SELECT pg_terminate_backend(" + std::to_string(PQbackendPID(link.conn)) + ")");
    // Until the server has ended it, the next statement could still slip through.
    for (int i = 0;
         i < 200 && sqlValue(cutUri, "SELECT count(*) FROM pg_stat_activity WHERE pid = " +
                                         std::to_string(PQbackendPID(link.conn))) != "0";
         ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

struct CutCase {
    const char* what;
    std::function<bool(const std::string& uri)> run; // true when it says it was done
    const char* state;                               // a query on what it leaves
    const char* done;                                // its answer when done whole
    const char* undone;                              // its answer when not done at all
};

TEST_F(PostgresStoreTest, ATransactionCutBetweenStatementsIsDoneWholeOrNotAtAll) {
    Team team;
    team.reserved = 0;
    team.taskIndex = 1;
    const std::vector<Team> three(3, team);
    const CutCase cases[] = {
        {"making the tables",
         [](const std::string& uri) {
             PgLink link;
             std::string failure;
             const bool done = pgOpen(link, uri.c_str(), failure) && preparePgSchema(link, failure);
             pgClose(link);
             return done;
         },
         "SELECT (to_regclass('teams') IS NOT NULL) || ',' || (to_regclass('teams_meta') IS NOT"
         " NULL) || ',' || (SELECT count(*) FROM pg_class WHERE relname = 'teams_by_name')",
         "true,true,1", "false,false,0"},
        {"recording the tasks",
         [](const std::string& uri) {
             PgLink link;
             std::string failure, recorded;
             const bool done = pgOpen(link, uri.c_str(), failure) &&
                               agreePgTasks(link, kTasks, "", recorded) == TasksAgreement::Agreed;
             pgClose(link);
             return done;
         },
         "SELECT CASE WHEN to_regclass('teams_tasks') IS NULL THEN 'none'"
         " ELSE (SELECT count(*) FROM teams_tasks)::text END",
         "1", "none"},
        {"importing teams",
         [&three](const std::string& uri) {
             std::string failure;
             return importTeamsIntoDatabase(uri.c_str(), three, failure);
         },
         "SELECT CASE WHEN to_regclass('teams') IS NULL THEN 0"
         " ELSE (SELECT count(*) FROM teams) END",
         "3", "0"},
        {"forgetting the tasks",
         [](const std::string& uri) {
             std::string failure;
             return forgetPgTasks(uri.c_str(), failure);
         },
         "SELECT count(*) FROM teams_tasks", "0", "1"},
    };
    for (const CutCase& c : cases) {
        for (cutAt = 1; cutAt <= 6; ++cutAt) {
            SCOPED_TRACE(std::string(c.what) + ", cut before statement " + std::to_string(cutAt));
            uri = freshPgDatabase();
            if (std::string(c.what) == "forgetting the tasks") { // tasks recorded to forget
                ASSERT_TRUE(openQuietly());
            }
            cutUri = uri;
            statements = 0;
            pgBeforeStatement = cutBeforeStatement;
            testing::internal::CaptureStderr();
            const bool done = c.run(uri);
            testing::internal::GetCapturedStderr();
            pgBeforeStatement = nullptr;
            EXPECT_EQ(value(c.state), done ? c.done : c.undone);
        }
    }
}

TEST_F(PostgresStoreTest, ImportRefusesADatabaseThatHoldsTeams) {
    std::vector<Team> teams(1);
    teams[0].reserved = 0;
    teams[0].taskIndex = 3;
    std::string failure;
    ASSERT_TRUE(importTeamsIntoDatabase(uri.c_str(), teams, failure)) << failure;
    teams[0].codeName.wordIndex = 9;
    EXPECT_FALSE(importTeamsIntoDatabase(uri.c_str(), teams, failure));
    EXPECT_NE(failure.find("already holds teams"), std::string::npos) << failure;
    EXPECT_EQ(value("SELECT count(*) || ',' || max(word_index) FROM teams"), "1,0");
}

// Names taken out of naming order, a damaged team's among them, are stepped
// over by the first welcome after an import, and only once.
TEST_F(PostgresStoreTest, AWelcomeAfterAnImportTakesTheFirstNameNoTeamHolds) {
    std::vector<Team> teams;
    for (const int32_t word : {0, 1, 3, 4, 7}) {
        Team team;
        team.reserved = 0;
        team.codeName = CodeName{word, 0};
        team.taskIndex = firstTaskFor(1);
        teams.push_back(team);
    }
    teams[3].damaged = true; // its line holds a task out of range, and the name
    teams[3].rawLine = "0,4,0,99,";
    std::string failure;
    ASSERT_TRUE(importTeamsIntoDatabase(uri.c_str(), teams, failure)) << failure;
    auto store = openQuietly();
    ASSERT_TRUE(store);
    std::vector<std::string> names;
    for (int i = 0; i < 4; ++i) {
        const StoreAnswer made = created(*store, firstTaskFor(2));
        ASSERT_EQ(made.outcome, StoreOutcome::Made);
        names.push_back(formatCodeName(made.team.codeName));
    }
    // The kiosk leased the first eight free names (2, 5, 6, 8 to 12) first.
    EXPECT_EQ(names, (std::vector<std::string>{formatCodeName({13, 0}), formatCodeName({14, 0}),
                                               formatCodeName({15, 0}), formatCodeName({16, 0})}));
    EXPECT_EQ(value("SELECT string_agg((suffix * 200 + word_index)::text, ' ' ORDER BY 1)"
                    " FROM leases"),
              "2 5 6 8 9 10 11 12");
    EXPECT_EQ(value("SELECT first_free FROM teams_meta"), "17");
}

// A database whose operator made every transaction REPEATABLE READ: the
// kiosks still hand out each name once, as naming relies on each statement
// seeing the teams made before the lock was granted.
TEST_F(PostgresStoreTest, NamesStayUniqueWhateverTheDatabasesIsolationLevel) {
    const std::string name = value("SELECT current_database()");
    ASSERT_TRUE(runSql(uri, "ALTER DATABASE " + name +
                                " SET default_transaction_isolation = 'repeatable read'"));
    constexpr int kKiosks = 4;
    constexpr int kEach = 25;
    std::vector<pid_t> kiosks;
    for (int k = 0; k < kKiosks; ++k) {
        const pid_t kiosk = fork();
        ASSERT_GE(kiosk, 0);
        if (kiosk == 0) {
            TempDir own; // a directory of its own, as every kiosk has
            auto store = makePostgresStore(uri.c_str(), own.path.string());
            int made = 0;
            const bool started = store->start(kTasks, "");
            for (int i = 0; started && i < kEach; ++i)
                made += created(*store, 0).outcome == StoreOutcome::Made;
            _exit(made == kEach ? 0 : 1);
        }
        kiosks.push_back(kiosk);
    }
    for (const pid_t kiosk : kiosks) {
        int status = -1;
        waitpid(kiosk, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "a kiosk could not make its teams";
    }
    EXPECT_EQ(value("SELECT count(*) || ',' || count(DISTINCT (suffix, word_index)) FROM teams"),
              std::to_string(kKiosks * kEach) + "," + std::to_string(kKiosks * kEach));
}

// A team's task number means one text only while every kiosk shows the same
// tasks: the first kiosk's are recorded, another set is refused until the
// operator drops the record.
TEST_F(PostgresStoreTest, EveryKioskOfOneDatabaseShowsTheSameTasks) {
    ASSERT_TRUE(openQuietly());
    EXPECT_EQ(value("SELECT fingerprint FROM teams_tasks"), kTasks);
    EXPECT_TRUE(openQuietly()) << "the same tasks are welcome";

    std::string errors;
    EXPECT_FALSE(startOn(uri, errors, "00000000000000bb"));
    EXPECT_TRUE(oneLineStartingWith(errors, "tovaquill: TOVAQUILL_TEAMS: this kiosk's tasks"))
        << errors;
    EXPECT_NE(errors.find(kTasks), std::string::npos) << errors;
    EXPECT_NE(errors.find("--forget-tasks"), std::string::npos) << errors;
    EXPECT_EQ(value("SELECT fingerprint FROM teams_tasks"), kTasks)
        << "a refused kiosk changes nothing";

    std::string failure;
    ASSERT_TRUE(forgetPgTasks(uri.c_str(), failure)) << failure;
    EXPECT_EQ(value("SELECT count(*) FROM teams_tasks"), "0");
    EXPECT_TRUE(startOn(uri, errors, "00000000000000bb")) << "the next kiosk records its own";
    EXPECT_EQ(value("SELECT fingerprint FROM teams_tasks"), "00000000000000bb");
}

// The tasks file is kept beside its fingerprint, so the organiser's tools
// name teams in the event's words on any machine. A record of older kiosks,
// the fingerprint alone, gets its text from the next kiosk that agrees with
// it; a text once kept stays, whatever a kiosk of the same fingerprint brings.
TEST_F(PostgresStoreTest, TheAgreementKeepsTheTasksFileBesideItsFingerprint) {
    struct Case {
        const char* what;
        const char* before; // SQL on tables this kiosk made, or nullptr for no record
        const char* fingerprint;
        const char* text;
        bool starts;
        const char* kept; // fingerprint|text afterwards
    } const cases[] = {
        {"the first kiosk", nullptr, kTasks, "words = 1", true, "00000000000000aa|words = 1"},
        {"the first kiosk, without a text", nullptr, kTasks, "", true, "00000000000000aa|-"},
        {"after an older kiosk",
         "INSERT INTO teams_tasks (fingerprint) VALUES ('00000000000000aa')", kTasks, "words = 1",
         true, "00000000000000aa|words = 1"},
        {"a text once kept stays",
         "INSERT INTO teams_tasks VALUES ('00000000000000aa', 'words = 1')", kTasks, "words = 2",
         true, "00000000000000aa|words = 1"},
        {"other tasks bring no text",
         "INSERT INTO teams_tasks (fingerprint) VALUES ('00000000000000bb')", kTasks, "words = 1",
         false, "00000000000000bb|-"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        uri = freshPgDatabase();
        std::string failure;
        ASSERT_TRUE(importTeamsIntoDatabase(uri.c_str(), {}, failure)) << failure;
        if (c.before != nullptr) {
            ASSERT_TRUE(runSql(uri, c.before));
        }
        std::string errors;
        EXPECT_EQ(startOn(uri, errors, c.fingerprint, c.text) != nullptr, c.starts) << errors;
        EXPECT_EQ(value("SELECT count(*) || ':' || string_agg(fingerprint || '|' ||"
                        " coalesce(tasks, '-'), ',') FROM teams_tasks"),
                  std::string("1:") + c.kept);
        PgTasks read;
        ASSERT_TRUE(readPgTasks(uri.c_str(), read, failure)) << failure;
        EXPECT_EQ(read.fingerprint + "|" + (read.text.empty() ? "-" : read.text), c.kept);
        EXPECT_FALSE(read.denied);
    }
}

// A kiosk that started while the database was away records its tasks, text
// and all, once it reaches it.
TEST_F(PostgresStoreTest, AKioskThatStartedOfflineKeepsItsTasksOnceItConnects) {
    ASSERT_TRUE(openQuietly()); // tables of this version, tasks recorded
    std::string failure;
    ASSERT_TRUE(forgetPgTasks(uri.c_str(), failure)) << failure;
    ASSERT_TRUE(stopPgCluster());
    std::string errors;
    auto store = startOn(uri, errors, kTasks, "words = 1");
    ASSERT_TRUE(store) << errors;
    ASSERT_TRUE(startPgCluster());
    EXPECT_TRUE(eventually([&] {
        return value("SELECT coalesce(string_agg(fingerprint || '|' || tasks, ','), '')"
                     " FROM teams_tasks") == std::string(kTasks) + "|words = 1";
    }));
}

// What an older database keeps: no table, or the fingerprint alone; and a
// database with neither tables nor tasks, which readers refuse as the report
// does.
TEST_F(PostgresStoreTest, ReadersFindNoTextInTheTablesOfOlderVersions) {
    std::string failure;
    ASSERT_TRUE(importTeamsIntoDatabase(uri.c_str(), {}, failure)) << failure;
    struct Case {
        const char* what;
        const char* sql;
        const char* read; // fingerprint|text
    } const cases[] = {
        {"version 3, before any kiosk agreed",
         "DROP TABLE teams_tasks; UPDATE teams_meta SET schema_version = 3", "|"},
        {"version 3, agreed",
         "CREATE TABLE teams_tasks (fingerprint text NOT NULL);"
         " INSERT INTO teams_tasks VALUES ('00000000000000aa')",
         "00000000000000aa|"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(runSql(uri, c.sql));
        PgTasks read;
        ASSERT_TRUE(readPgTasks(uri.c_str(), read, failure)) << failure;
        EXPECT_EQ(read.fingerprint + "|" + read.text, c.read);
    }
    uri = freshPgDatabase();
    PgTasks read;
    EXPECT_FALSE(readPgTasks(uri.c_str(), read, failure));
    EXPECT_NE(failure.find("no teams tables"), std::string::npos) << failure;
}

} // namespace
