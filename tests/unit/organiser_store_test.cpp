// What the organiser's page needs of the database: tables of the version
// before upgraded by a kiosk's start, the time a team finishes, kiosks that
// say they are alive, and a view read by a role that may only SELECT.
#include "tasks/teams_view.h"
#include "teams/pg_schema.h"
#include "teams/postgres_store.h"

#include "eventually.h"
#include "fake_platform.h"
#include "pg_cluster.h"
#include "screen_test.h"
#include "store_answers.h"
#include "tasks/task_catalogue.h"
#include "teams/team_store.h"
#include "temp_dir.h"

#include <chrono>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <thread>

namespace {

constexpr const char* kTasks = "00000000000000aa";

// The tables as the first version of the game made them.
const char* const kVersion1Sql =
    "CREATE TABLE teams (id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,"
    " reserved integer NOT NULL, word_index integer NOT NULL, suffix integer NOT NULL,"
    " task_index integer NOT NULL, task_counter integer NOT NULL DEFAULT 1,"
    " damaged_line bytea);"
    "CREATE INDEX teams_by_name ON teams (suffix, word_index, id);"
    "CREATE TABLE teams_meta (only_row boolean PRIMARY KEY DEFAULT true CHECK (only_row),"
    " schema_version integer NOT NULL, first_free bigint NOT NULL);"
    "INSERT INTO teams_meta (schema_version, first_free) VALUES (1, 0);"
    "INSERT INTO teams (reserved, word_index, suffix, task_index) VALUES (0, 0, 0, 5),"
    " (0, 1, 0, -1)";

class OrganiserStoreTest : public testing::Test {
  protected:
    void SetUp() override {
        resetWorld();
        uri = freshPgDatabase();
        ASSERT_FALSE(uri.empty()) << "no throwaway PostgreSQL cluster";
        setenv("TOVAQUILL_KIOSK_NAME", "kiosk by the door", 1);
    }
    void TearDown() override { unsetenv("TOVAQUILL_KIOSK_NAME"); }
    std::unique_ptr<TeamStore> openQuietly() {
        testing::internal::CaptureStderr();
        testing::internal::CaptureStdout();
        auto store = openTeamStore(uri.c_str());
        if (store && !store->start(kTasks))
            store.reset();
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        return store;
    }
    std::string value(const std::string& sql) { return sqlValue(uri, sql); }
    TempWorkDir workDir;
    std::string uri;
};

TEST_F(OrganiserStoreTest, AKioskUpgradesTablesOfTheVersionBefore) {
    ASSERT_TRUE(runSql(uri, kVersion1Sql));
    TeamsView view;
    std::string failure;
    ASSERT_TRUE(readTeamsView(uri.c_str(), 10, view, failure)) << failure;
    EXPECT_EQ(view.inPlayCount[kLoversChain] + view.finishedCount, 2u);
    EXPECT_EQ(view.teams.size(), 2u);
    EXPECT_FALSE(view.finishTimesKnown) << "the view reads the old tables as they are";
    EXPECT_FALSE(view.kiosksKnown);
    EXPECT_EQ(value("SELECT schema_version FROM teams_meta"), "1") << "the view writes nothing";

    auto store = openQuietly();
    ASSERT_TRUE(store);
    EXPECT_EQ(value("SELECT schema_version FROM teams_meta"), "2");
    EXPECT_EQ(value("SELECT count(*) FROM teams WHERE finished_at IS NULL"), "2");
    EXPECT_EQ(lookedUp(*store, "angle").outcome, StoreOutcome::Found);
    EXPECT_EQ(lookedUp(*store, "ant").outcome, StoreOutcome::Finished);
    store.reset();
    EXPECT_TRUE(openQuietly()) << "an upgraded database opens as it is";
    EXPECT_EQ(value("SELECT schema_version FROM teams_meta"), "2");
}

TEST_F(OrganiserStoreTest, AKioskSaysItIsAliveByItsName) {
    auto store = openQuietly();
    ASSERT_TRUE(store);
    EXPECT_TRUE(eventually([&] { return value("SELECT count(*) FROM kiosks") == "1"; }));
    EXPECT_EQ(value("SELECT name || ',' || (now() - last_heard < interval '1 minute')"
                    " FROM kiosks"),
              "kiosk by the door,true");
    TeamsView view;
    std::string failure;
    ASSERT_TRUE(readTeamsView(uri.c_str(), 10, view, failure)) << failure;
    ASSERT_EQ(view.kiosks.size(), 1u);
    EXPECT_EQ(view.kiosks[0].name, "kiosk by the door");
    EXPECT_LT(view.kiosks[0].secondsAgo, 60);
}

TEST_F(OrganiserStoreTest, SayingItIsAliveNeverTurnsAVisitAway) {
    ASSERT_TRUE(openQuietly());
    ASSERT_TRUE(runSql(uri, "DROP TABLE kiosks")); // every word of being alive now fails
    testing::internal::CaptureStderr();
    auto store = openTeamStore(uri.c_str());
    ASSERT_TRUE(store && store->start(kTasks));
    EXPECT_EQ(created(*store, firstTaskFor(1)).outcome, StoreOutcome::Made);
    EXPECT_EQ(lookedUp(*store, "angle").outcome, StoreOutcome::Found);
    store.reset();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(OrganiserStoreTest, AFinishedTeamIsListedFromTheLatest) {
    auto store = openQuietly();
    ASSERT_TRUE(store);
    const int32_t last = TaskChains[kFamilyChain].first + TaskChains[kFamilyChain].length - 1;
    Team angle = created(*store, last).team;
    Team ant = created(*store, last - 1).team;
    Team apple = created(*store, last).team;
    store->advance(apple, last, -1);
    EXPECT_TRUE(eventually(
        [&] { return value("SELECT count(*) FROM teams WHERE finished_at IS NOT NULL") == "1"; }));
    store->advance(ant, last - 1, last);
    store->advance(angle, last, -1);
    EXPECT_TRUE(eventually([&] {
        return value("SELECT string_agg((finished_at IS NOT NULL)::text, ',' ORDER BY id)"
                     " FROM teams") == "true,false,true";
    })) << "only a team's last task records the time";
    TeamsView view;
    std::string failure;
    ASSERT_TRUE(readTeamsView(uri.c_str(), 10, view, failure)) << failure;
    EXPECT_TRUE(view.finishTimesKnown);
    EXPECT_EQ(view.finishedCount, 2u);
    EXPECT_EQ(view.inPlayCount[kFamilyChain], 1u);
    ASSERT_EQ(view.latestFinished.size(), 2u);
    std::string names;
    for (const FinishedTeam& finished : view.latestFinished)
        names += formatCodeName(view.teams[finished.team].codeName) + " ";
    EXPECT_EQ(names, "angle apple ") << "angle finished last";
    EXPECT_LT(view.latestFinished[0].secondsAgo, 60);
}

TEST_F(OrganiserStoreTest, ARoleThatMayOnlySelectReadsTheView) {
    ASSERT_TRUE(openQuietly());
    ASSERT_TRUE(runSql(uri, "CREATE ROLE organiser_page LOGIN;"
                            "GRANT SELECT ON teams, teams_meta, kiosks TO organiser_page"));
    std::string viewer = uri;
    viewer.replace(viewer.find("user=postgres"), 13, "user=organiser_page");
    TeamsView view;
    std::string failure;
    EXPECT_TRUE(readTeamsView(viewer.c_str(), 10, view, failure)) << failure;
    EXPECT_TRUE(view.kiosksKnown);
}

} // namespace
