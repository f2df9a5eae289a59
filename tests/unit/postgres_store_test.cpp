// What only the database store has to get right: its tables, the settings
// and databases it must refuse, two kiosks confirming at once, and a server
// that goes away mid-event.
#include "teams/pg_tasks.h"
#include "teams/postgres_store.h"

#include "fake_platform.h"
#include "pg_cluster.h"
#include "tasks/task_catalogue.h"
#include "teams/team_store.h"
#include "temp_dir.h"

#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

class PostgresStoreTest : public testing::Test {
  protected:
    void SetUp() override {
        resetWorld();
        uri = freshPgDatabase();
        ASSERT_FALSE(uri.empty()) << "no throwaway PostgreSQL cluster";
    }
    void TearDown() override {
        if (!pgClusterDir().empty())
            startPgCluster(); // a test that stopped it and failed half-way
    }
    std::unique_ptr<TeamStore> open(std::string& errors) {
        testing::internal::CaptureStderr();
        auto store = openTeamStore(uri.c_str());
        errors = testing::internal::GetCapturedStderr();
        return store;
    }
    // A store of a database this game can use: opened without a word.
    std::unique_ptr<TeamStore> openQuietly() {
        std::string errors;
        auto store = open(errors);
        EXPECT_EQ(errors, "");
        return store;
    }
    std::string value(const std::string& sql) { return sqlValue(uri, sql); }
    std::string uri;
};

bool oneLineStartingWith(const std::string& text, const std::string& start) {
    return text.rfind(start, 0) == 0 && text.find('\n') == text.size() - 1;
}

TEST_F(PostgresStoreTest, TablesAreMadeOnceWhateverTheNumberOfKiosksStarting) {
    std::vector<std::thread> kiosks;
    std::vector<int> opened(6, 0);
    for (size_t i = 0; i < opened.size(); ++i)
        kiosks.emplace_back([&, i] { opened[i] = openPostgresStore(uri.c_str()) != nullptr; });
    for (std::thread& kiosk : kiosks)
        kiosk.join();
    EXPECT_EQ(opened, std::vector<int>(6, 1));
    EXPECT_EQ(value("SELECT schema_version FROM teams_meta"), "1");
    EXPECT_EQ(value("SELECT count(*) FROM teams_meta"), "1");
    auto store = openQuietly();
    ASSERT_TRUE(store);
    EXPECT_EQ(store->create(firstTaskFor(1)), 0);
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
        {"newer schema", "UPDATE teams_meta SET schema_version = 2",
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
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        uri = freshPgDatabase();
        ASSERT_TRUE(openPostgresStore(uri.c_str()));
        ASSERT_TRUE(runSql(uri, c.setup));
        const std::string before = value(c.check);
        std::string errors;
        EXPECT_FALSE(open(errors));
        EXPECT_TRUE(oneLineStartingWith(errors, "tovaquill: TOVAQUILL_TEAMS: ")) << errors;
        EXPECT_NE(errors.find(c.says), std::string::npos) << errors;
        EXPECT_EQ(value(c.check), before);
    }
}

TEST_F(PostgresStoreTest, SettingsThatGiveNoDatabaseAreRefusedWithOneLine) {
    const TempDir noServer("tovaquill-nosrv"); // a socket directory without a server
    ASSERT_FALSE(noServer.path.empty());
    const std::string empty = noServer.path.string();
    struct Case {
        std::string setting;
        const char* says;
    } const cases[] = {
        {"savedat.bin", "neither empty"},
        {"hello world", "neither empty"},
        {"mysql://kiosk@host/teams", "neither empty"},
        {"postgresql://host/db?colour=red", "neither empty"},
        {"host=" + empty + " dbname=teams", "cannot connect"},
        {"postgresql:///teams?host=" + empty, "cannot connect"},
        {pgDatabaseUri("no_such_database"), "cannot connect"},
        {"postgresql:///postgres?host=" + pgClusterDir() + "&user=nobody_here", "cannot connect"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting);
        testing::internal::CaptureStderr();
        EXPECT_FALSE(openTeamStore(c.setting.c_str()));
        const std::string errors = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(oneLineStartingWith(errors, "tovaquill: TOVAQUILL_TEAMS")) << errors;
        EXPECT_NE(errors.find(c.says), std::string::npos) << errors;
    }
}

// The other kiosk, in this test, is a second connection doing what its
// store does when its players confirm the same task.
TEST_F(PostgresStoreTest, TwoKiosksConfirmingTheSameTaskMoveTheTeamOnce) {
    auto store = openQuietly();
    ASSERT_TRUE(store);
    const int32_t first = firstTaskFor(2);
    const int32_t second = nextTaskIndex(first);
    const int32_t team = store->create(first);
    ASSERT_TRUE(runSql(
        uri, "UPDATE teams SET task_index = " + std::to_string(second) +
                 ", task_counter = task_counter + 1 WHERE task_index = " + std::to_string(first)));
    store->advance(team, first, second);
    EXPECT_EQ(value("SELECT task_index || ',' || task_counter FROM teams"),
              std::to_string(second) + ",2");
    EXPECT_EQ(TeamList[static_cast<size_t>(team)].taskIndex, second);
    EXPECT_EQ(TeamList[static_cast<size_t>(team)].taskCounter, 2) << "read back, not counted twice";
}

TEST_F(PostgresStoreTest, ATeamMadeAtAnotherKioskLogsInHere) {
    auto here = openQuietly();
    ASSERT_TRUE(here);
    here->load();
    ASSERT_TRUE(runSql(uri, "INSERT INTO teams (reserved, word_index, suffix, task_index)"
                            " VALUES (0, 0, 0, 5)")); // angle, made elsewhere
    int32_t position = -1;
    EXPECT_EQ(here->find("angle", position), FindResult::Found);
    EXPECT_EQ(position, 0);
    EXPECT_EQ(TeamList[0].taskIndex, 5);
    EXPECT_EQ(here->create(firstTaskFor(3)), 1);
    EXPECT_EQ(formatCodeName(TeamList[1].codeName), "ant") << "the other kiosk's name is taken";
    ASSERT_TRUE(runSql(uri, "UPDATE teams SET task_index = 6 WHERE word_index = 0"));
    EXPECT_EQ(here->find("angle", position), FindResult::Found);
    EXPECT_EQ(position, 0) << "the copy is brought up to date in its place";
    EXPECT_EQ(TeamList[0].taskIndex, 6);
    EXPECT_EQ(TeamList.size(), 2U);
}

TEST_F(PostgresStoreTest, ProgressMadeWhileTheServerIsAwayIsWrittenWhenItIsBack) {
    auto store = openQuietly();
    ASSERT_TRUE(store);
    const int32_t first = firstTaskFor(1);
    const int32_t second = nextTaskIndex(first);
    const int32_t third = nextTaskIndex(second);
    const int32_t team = store->create(first);

    ASSERT_TRUE(stopPgCluster());
    testing::internal::CaptureStderr();
    store->advance(team, first, second);
    store->savePoint();
    EXPECT_EQ(store->create(first), -1) << "no team made and no name guessed";
    int32_t position = -1;
    EXPECT_EQ(store->find("angle", position), FindResult::Unreachable);
    store->advance(team, second, third);
    store->savePoint();
    const std::string during = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(oneLineStartingWith(during, "tovaquill: the teams database cannot be used"))
        << during;
    EXPECT_EQ(TeamList.size(), 1U);
    EXPECT_EQ(TeamList[0].taskIndex, third) << "the kiosk plays on";

    ASSERT_TRUE(startPgCluster());
    testing::internal::CaptureStderr();
    store->savePoint();
    store->savePoint();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "tovaquill: the teams database can be used again\n");
    EXPECT_EQ(value("SELECT task_index || ',' || task_counter FROM teams"),
              std::to_string(third) + ",3");
    EXPECT_EQ(store->create(first), 1);
}

// Save points with nothing to write learn nothing of the server: the outage
// is not called over until the database has answered again.
TEST_F(PostgresStoreTest, AnOutageEndsOnlyWhenTheDatabaseAnswers) {
    auto store = openQuietly();
    ASSERT_TRUE(store);
    store->create(firstTaskFor(1));
    ASSERT_TRUE(stopPgCluster());
    testing::internal::CaptureStderr();
    int32_t position = -1;
    EXPECT_EQ(store->find("angle", position), FindResult::Unreachable);
    store->savePoint();
    store->savePoint();
    const std::string during = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(oneLineStartingWith(during, "tovaquill: the teams database cannot be used"))
        << during;
    ASSERT_TRUE(startPgCluster());
    testing::internal::CaptureStderr();
    EXPECT_EQ(store->find("angle", position), FindResult::Found);
    store->savePoint();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "tovaquill: the teams database can be used again\n");
}

// The server restarted between two visits: the kiosk's connection is gone,
// but the next visit connects again before it asks, and nobody is turned away.
TEST_F(PostgresStoreTest, ARestartBetweenTwoVisitsGoesUnnoticed) {
    auto store = openQuietly();
    ASSERT_TRUE(store);
    store->create(firstTaskFor(1));
    ASSERT_TRUE(stopPgCluster());
    ASSERT_TRUE(startPgCluster());
    testing::internal::CaptureStderr();
    int32_t position = -1;
    EXPECT_EQ(store->find("angle", position), FindResult::Found);
    EXPECT_EQ(store->create(firstTaskFor(1)), 1);
    store->savePoint();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(PostgresStoreTest, FinishNamesWhatCouldNotBeWritten) {
    auto store = openQuietly();
    ASSERT_TRUE(store);
    const int32_t first = firstTaskFor(4);
    store->create(first);
    const int32_t other = store->create(first);
    ASSERT_TRUE(stopPgCluster());
    testing::internal::CaptureStderr();
    store->advance(other, first, nextTaskIndex(first));
    store->finish();
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("tovaquill: progress not written to the teams database: ant (task " +
                        std::to_string(first) + " confirmed)\n"),
              std::string::npos)
        << said;
    ASSERT_TRUE(startPgCluster());
    EXPECT_EQ(value("SELECT count(*) FROM teams WHERE task_index = " + std::to_string(first)), "2");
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
        const int32_t position = store->create(firstTaskFor(2));
        ASSERT_GE(position, 0);
        names.push_back(formatCodeName(TeamList[static_cast<size_t>(position)].codeName));
    }
    EXPECT_EQ(names, (std::vector<std::string>{formatCodeName({2, 0}), formatCodeName({5, 0}),
                                               formatCodeName({6, 0}), formatCodeName({8, 0})}));
    EXPECT_EQ(value("SELECT first_free FROM teams_meta"), "9");
}

// A database whose operator made every transaction REPEATABLE READ: the
// kiosks still hand out each name once, as naming relies on each statement
// seeing the teams made before the lock was granted.
TEST_F(PostgresStoreTest, NamesStayUniqueWhateverTheDatabasesIsolationLevel) {
    const std::string name = value("SELECT current_database()");
    ASSERT_TRUE(runSql(uri, "ALTER DATABASE " + name +
                                " SET default_transaction_isolation = 'repeatable read'"));
    // Kiosks are processes: the TeamList is one per process.
    constexpr int kKiosks = 4;
    constexpr int kEach = 25;
    std::vector<pid_t> kiosks;
    for (int k = 0; k < kKiosks; ++k) {
        const pid_t kiosk = fork();
        ASSERT_GE(kiosk, 0);
        if (kiosk == 0) {
            auto store = openPostgresStore(uri.c_str());
            int made = 0;
            for (int i = 0; store && i < kEach; ++i)
                made += store->create(0) >= 0;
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

} // namespace

// A team's task number means one text only while every kiosk shows the same
// tasks: the first kiosk's are recorded, another set is refused until the
// operator drops the record.
TEST_F(PostgresStoreTest, EveryKioskOfOneDatabaseShowsTheSameTasks) {
    auto first = openQuietly();
    ASSERT_TRUE(first);
    auto second = openQuietly();
    ASSERT_TRUE(second);

    EXPECT_TRUE(first->agreeOnTasks("00000000000000aa"));
    EXPECT_EQ(value("SELECT fingerprint FROM teams_tasks"), "00000000000000aa");
    EXPECT_TRUE(second->agreeOnTasks("00000000000000aa")) << "the same tasks are welcome";

    testing::internal::CaptureStderr();
    EXPECT_FALSE(second->agreeOnTasks("00000000000000bb"));
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(oneLineStartingWith(errors, "tovaquill: TOVAQUILL_TEAMS: this kiosk's tasks"))
        << errors;
    EXPECT_NE(errors.find("00000000000000aa"), std::string::npos) << errors;
    EXPECT_NE(errors.find("--forget-tasks"), std::string::npos) << errors;
    EXPECT_EQ(value("SELECT fingerprint FROM teams_tasks"), "00000000000000aa")
        << "a refused kiosk changes nothing";

    std::string failure;
    ASSERT_TRUE(forgetPgTasks(uri.c_str(), failure)) << failure;
    EXPECT_EQ(value("SELECT count(*) FROM teams_tasks"), "0");
    EXPECT_TRUE(second->agreeOnTasks("00000000000000bb")) << "the next kiosk records its own";
    EXPECT_EQ(value("SELECT fingerprint FROM teams_tasks"), "00000000000000bb");
}
