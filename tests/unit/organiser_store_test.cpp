// What the organiser's page needs of the database: tables of the versions
// before upgraded by a kiosk's start and read as they are until then, the
// time a team finishes, kiosks that say they are alive (by identity, with
// what they last merged), the conflicts, the latest moves, the projector's
// hall of fame, a team's story, and a view read by a role that may only
// SELECT.
#include "tasks/team_story.h"
#include "tasks/teams_view.h"
#include "teams/pg_leases.h"
#include "teams/pg_retire.h"
#include "teams/pg_schema.h"
#include "teams/pg_tasks.h"
#include "teams/postgres_store.h"
#include "teams/save_file.h"

#include "eventually.h"
#include "fake_platform.h"
#include "pg_cluster.h"
#include "screen_test.h"
#include "store_answers.h"
#include "tasks/task_catalogue.h"
#include "teams/team_store.h"
#include "temp_dir.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <thread>

namespace {

// Puts rows into a throwaway PostgreSQL database, either by plain SQL or by playing a kiosk
// through a real store, and checks what the reading functions make of them. Tables of older
// versions are built by hand, read, and then upgraded by starting a store on them, so the order of
// those steps is part of the test. A store writes behind its caller's back, so a test that moves
// teams waits with eventually before it reads. Tests about grants repeat the reading under a
// second login that holds SELECT on named tables.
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

// What the second version added: finish times and kiosks kept by name.
const char* const kVersion2Sql =
    "ALTER TABLE teams ADD COLUMN finished_at timestamptz;"
    "CREATE TABLE kiosks (name text PRIMARY KEY, last_heard timestamptz NOT NULL);"
    "UPDATE teams_meta SET schema_version = 2;"
    "INSERT INTO kiosks VALUES ('door', now() - interval '2 minutes'), ('hall', now())";

// Holds what the tests share: a new database, a working directory and a fixed kiosk name. The
// store is not a member. Each test owns the one it opens, and letting go of the pointer ends that
// kiosk.
class OrganiserStoreTest : public testing::Test {
  protected:
    void SetUp() override {
        resetWorld();
        uri = freshPgDatabase();
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test here runs with
        // an empty connection string.
        ASSERT_FALSE(uri.empty()) << "no throwaway PostgreSQL cluster";
        // Has to be set before a store is opened, since tests below expect this name in the kiosks
        // table and beside moves. The last argument replaces a value inherited from the shell.
        setenv("TOVAQUILL_KIOSK_NAME", "kiosk by the door", 1);
    }
    // The environment belongs to the whole process, so a name left set would reach the tests that
    // run afterwards.
    void TearDown() override { unsetenv("TOVAQUILL_KIOSK_NAME"); }
    // Plays a kiosk's start and returns its store, or nullptr when it could not be opened or
    // started. The check on standard error is not fatal, so callers still have to test the
    // pointer.
    std::unique_ptr<TeamStore> openQuietly(const std::string& tasksText = "") {
        // GoogleTest allows one capture of each stream at a time, so this must not be called while
        // a test is capturing either of them.
        testing::internal::CaptureStderr();
        testing::internal::CaptureStdout();
        auto store = openTeamStore(uri.c_str());
        // A store that opened but refused to start is dropped, so callers have a single sign of
        // failure to test.
        if (store && !store->start(kTasks, tasksText))
            store.reset();
        // Standard output is captured only to keep it out of the test's log, and its text is
        // thrown away. Standard error must have stayed empty.
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        return store;
    }
    std::string value(const std::string& sql) { return sqlValue(uri, sql); }
    // A role that may read `tables` alone, and the connection string that
    // logs in as it.
    std::string reader(const std::string& role, const std::string& tables) {
        // Roles belong to the whole cluster, not to one database, so a role from an earlier run
        // may still exist and its duplicate error is swallowed. The grant is made afresh, as each
        // database is new. Both arguments are pasted in unquoted, so they must be plain names, and
        // the tables must already exist.
        EXPECT_TRUE(runSql(uri, "DO $$BEGIN CREATE ROLE " + role +
                                    " LOGIN;"
                                    " EXCEPTION WHEN duplicate_object THEN NULL; END$$;"
                                    "GRANT SELECT ON " +
                                    tables + " TO " + role));
        std::string viewer = uri;
        // The 13 is the length of "user=postgres", so that part becomes, say,
        // "user=organiser_page". The connection string must contain it, because replace throws
        // when find comes back with npos.
        viewer.replace(viewer.find("user=postgres"), 13, "user=" + role);
        return viewer;
    }
    TempWorkDir workDir;
    std::string uri;
};

// Reads the tables twice: first by the view while they are still version 1, then through a store
// whose start upgrades them. Opening the store earlier would leave nothing old to read.
TEST_F(OrganiserStoreTest, AKioskUpgradesTablesOfTheVersionBefore) {
    ASSERT_TRUE(runSql(uri, kVersion1Sql));
    TeamsView view;
    std::string failure;
    ASSERT_TRUE(readTeamsView(uri.c_str(), 10, view, failure)) << failure;
    // The team at task 5 is in play and the one at -1 has finished, so the sum is 1 + 1 = 2.
    EXPECT_EQ(view.inPlayCount[kLoversChain] + view.finishedCount, 2u);
    EXPECT_EQ(view.teams.size(), 2u);
    EXPECT_FALSE(view.finishTimesKnown) << "the view reads the old tables as they are";
    EXPECT_FALSE(view.kiosksKnown);
    EXPECT_EQ(value("SELECT schema_version FROM teams_meta"), "1") << "the view writes nothing";

    // Taken from the constant, so the test still holds when the schema version is raised.
    const std::string current = std::to_string(kSchemaVersion);
    auto store = openQuietly();
    ASSERT_TRUE(store);
    EXPECT_EQ(value("SELECT schema_version FROM teams_meta"), current);
    // The second team had finished before finish times were kept. The upgrade adds the column but
    // makes up no time for it, so both rows stay NULL.
    EXPECT_EQ(value("SELECT count(*) FROM teams WHERE finished_at IS NULL"), "2");
    // Word 0 with suffix 0 reads "angle" and word 1 reads "ant", as a suffix of 0 is not written
    // out. The outcome follows the task index, Finished for -1, even though no finish time is
    // known.
    EXPECT_EQ(lookedUp(*store, "angle").outcome, StoreOutcome::Found);
    EXPECT_EQ(lookedUp(*store, "ant").outcome, StoreOutcome::Finished);
    // Ends the first kiosk, so the next start meets tables that are already upgraded, with no
    // other store open on them.
    store.reset();
    EXPECT_TRUE(openQuietly()) << "an upgraded database opens as it is";
    EXPECT_EQ(value("SELECT schema_version FROM teams_meta"), current);
}

TEST_F(OrganiserStoreTest, TablesOfTheSecondVersionAreReadAsTheyAre) {
    // The first script ends without a semicolon, so one is put between the two.
    ASSERT_TRUE(runSql(uri, std::string(kVersion1Sql) + ";" + kVersion2Sql));
    TeamsView view;
    std::string failure;
    ASSERT_TRUE(readTeamsView(uri.c_str(), 10, view, failure)) << failure;
    EXPECT_TRUE(view.finishTimesKnown);
    ASSERT_TRUE(view.kiosksKnown);
    ASSERT_EQ(view.kiosks.size(), 2u);
    // Version 2 has no identity column, so the id comes back empty and the joined text begins with
    // the slash. The order is by name, door before hall.
    EXPECT_EQ(view.kiosks[0].id + "/" + view.kiosks[0].name, "/door") << "kept by name";
    // The door kiosk was last heard 120 seconds ago, so 60 leaves a wide margin.
    EXPECT_GT(view.kiosks[0].secondsAgo, 60);
    EXPECT_FALSE(view.kiosks[0].merged);
    EXPECT_FALSE(view.conflicts.known) << "the tables keep no conflicts";
    EXPECT_EQ(value("SELECT schema_version FROM teams_meta"), "2") << "the view writes nothing";
}

// Tables of this version made as an import makes them, with no kiosk.
bool makeTables(const std::string& uri) {
    std::string failure;
    // Importing an empty list still makes the tables. The result is returned as well as checked,
    // so that callers can stop with ASSERT_TRUE.
    const bool made = importTeamsIntoDatabase(uri.c_str(), {}, failure);
    EXPECT_TRUE(made) << failure;
    return made;
}

TEST_F(OrganiserStoreTest, KiosksGoByIdentityWithWhatTheyLastMerged) {
    ASSERT_TRUE(makeTables(uri));
    // The rows go in as bb, aa, cc, which is neither the order of names nor that of identities, so
    // the order found below must come from the reader. Two kiosks share the name hall.
    ASSERT_TRUE(runSql(uri, "INSERT INTO kiosks (id, name, last_heard, merged_at,"
                            " merged_welcomes, merged_moves, merged_conflicts) VALUES"
                            " ('bb', 'hall', now(), now() - interval '5 minutes', 3, 12, 1),"
                            " ('aa', 'hall', now() - interval '2 minutes', NULL, 0, 0, 0),"
                            " ('cc', 'door', now(), NULL, 0, 0, 0)"));
    TeamsView view;
    std::string failure;
    ASSERT_TRUE(readTeamsView(uri.c_str(), 10, view, failure)) << failure;
    // Fatal, because the entries at 1 and 2 are used below.
    ASSERT_EQ(view.kiosks.size(), 3u);
    std::string order;
    for (const KioskHeard& kiosk : view.kiosks)
        order += kiosk.name + ":" + kiosk.id + " ";
    EXPECT_EQ(order, "door:cc hall:aa hall:bb ") << "two kiosks of one name stay two";
    const KioskHeard& aa = view.kiosks[1];
    const KioskHeard& bb = view.kiosks[2];
    // This row has merge counts of 0 but a NULL merged_at. That NULL is what a kiosk that never
    // merged looks like.
    EXPECT_FALSE(aa.merged);
    EXPECT_GT(aa.secondsAgo, 60);
    ASSERT_TRUE(bb.merged);
    EXPECT_EQ(bb.mergedWelcomes, 3);
    EXPECT_EQ(bb.mergedMoves, 12);
    EXPECT_EQ(bb.mergedConflicts, 1);
    // Five minutes is 300 seconds. The bounds allow for a slow run, yet would catch an age given
    // in minutes (5) or in milliseconds (300000).
    EXPECT_GT(bb.mergedSecondsAgo, 240);
    EXPECT_LT(bb.mergedSecondsAgo, 3600);
}

// Moves: one past, one of a finished team and one of a name no team has;
// a welcome whose name was taken. The newest are listed, and all counted.
TEST_F(OrganiserStoreTest, ConflictsAreListedLatestFirstAndCounted) {
    ASSERT_TRUE(makeTables(uri));
    // The words and suffixes read angle, ant, apple3 and arm. Their times end in 202, 302, 402 and
    // 102, so the newest first is apple3, ant, angle, arm, which is not the order of insertion. A
    // NULL found_task means that no team was found.
    ASSERT_TRUE(runSql(
        uri, "INSERT INTO conflicts (kiosk, kiosk_name, word_index, suffix, welcome, from_task,"
             " to_task, found_task, confirmed_at) VALUES"
             " ('aa', 'hall', 0, 0, false, 3, 4, 5, to_timestamp(1777644202)),"
             " ('aa', 'hall', 1, 0, false, 7, -1, -1, to_timestamp(1777644302)),"
             " ('bb', 'door', 2, 3, true, 9, 9, NULL, to_timestamp(1777644402)),"
             " ('bb', 'door', 4, 0, false, 3, 4, NULL, to_timestamp(1777644102))"));
    TeamsView view;
    std::string failure;
    // A limit of 3 against four rows separates the list from the count: arm, the oldest, drops out
    // of the list but is still counted.
    ASSERT_TRUE(readTeamsView(uri.c_str(), 3, view, failure)) << failure;
    ASSERT_TRUE(view.conflicts.known);
    EXPECT_EQ(view.conflicts.count, 4u);
    ASSERT_EQ(view.conflicts.conflicts.size(), 3u) << "as many as a section lists";
    const Conflict& welcome = view.conflicts.conflicts[0];
    EXPECT_EQ(formatCodeName(welcome.name), "apple3");
    EXPECT_EQ(welcome.kiosk + "/" + welcome.kioskName, "bb/door");
    EXPECT_TRUE(welcome.welcome);
    EXPECT_FALSE(welcome.teamFound);
    EXPECT_EQ(welcome.fromTask, 9);
    EXPECT_EQ(welcome.confirmedAt, 1777644402);
    const Conflict& finished = view.conflicts.conflicts[1];
    EXPECT_EQ(formatCodeName(finished.name), "ant");
    EXPECT_FALSE(finished.welcome);
    EXPECT_EQ(finished.toTask, -1);
    // A found task of -1 means a team that has finished, so it cannot also stand for no team. The
    // separate flag tells the two apart.
    EXPECT_TRUE(finished.teamFound);
    EXPECT_EQ(finished.foundTask, -1);
    // The move went from 3 to 4, but the team was already at 5, beyond both.
    const Conflict& past = view.conflicts.conflicts[2];
    EXPECT_EQ(formatCodeName(past.name), "angle");
    EXPECT_EQ(past.fromTask, 3);
    EXPECT_EQ(past.toTask, 4);
    EXPECT_TRUE(past.teamFound);
    EXPECT_EQ(past.foundTask, 5);

    ConflictList all; // as the report reads them: every one, oldest first
    ASSERT_TRUE(readConflicts(uri.c_str(), all, failure)) << failure;
    ASSERT_EQ(all.conflicts.size(), 4u);
    // The order is turned round here: arm, the oldest, which the limited list left out, comes
    // first and apple3 last.
    EXPECT_EQ(formatCodeName(all.conflicts[0].name), "arm");
    EXPECT_FALSE(all.conflicts[0].teamFound);
    EXPECT_EQ(formatCodeName(all.conflicts[3].name), "apple3");
}

TEST_F(OrganiserStoreTest, AKioskSaysItIsAliveByItsName) {
    auto store = openQuietly();
    ASSERT_TRUE(store);
    // The test does not count on the row being there as soon as start returns, so it waits for it.
    EXPECT_TRUE(eventually([&] { return value("SELECT count(*) FROM kiosks") == "1"; }));
    // The age is worked out by the server against its own now(), so the test's clock plays no
    // part.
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

// The organiser retires a kiosk gone for good; a kiosk that plays again
// says it is alive, and is listed again.
TEST_F(OrganiserStoreTest, ARetiredKioskIsListedAgainOnceItIsHeardOf) {
    const auto listed = [&] {
        TeamsView view;
        std::string failure;
        EXPECT_TRUE(readTeamsView(uri.c_str(), 10, view, failure)) << failure;
        return view.kiosks.size();
    };
    {
        auto store = openQuietly();
        ASSERT_TRUE(store);
        ASSERT_TRUE(eventually([&] { return listed() == 1; }));
    }
    Retirement retirement;
    std::string failure;
    ASSERT_TRUE(retirePgKiosk(uri.c_str(), "kiosk by the door", retirement, failure)) << failure;
    EXPECT_EQ(retirement.outcome, RetireOutcome::StillHeard) << "heard of a moment ago";
    ASSERT_TRUE(runSql(uri, "UPDATE kiosks SET last_heard = now() - interval '61 seconds'"));
    ASSERT_TRUE(retirePgKiosk(uri.c_str(), "kiosk by the door", retirement, failure)) << failure;
    EXPECT_EQ(retirement.outcome, RetireOutcome::Retired);
    EXPECT_EQ(retirement.givenBack, kLeasePoolSize);
    EXPECT_EQ(value("SELECT count(*) FROM leases"), "0");
    EXPECT_EQ(listed(), 0u);
    EXPECT_EQ(value("SELECT count(*) FROM kiosks"), "1") << "its row stays, for its story";

    auto store = openQuietly();
    ASSERT_TRUE(store);
    EXPECT_TRUE(eventually([&] { return listed() == 1; }));
}

TEST_F(OrganiserStoreTest, SayingItIsAliveNeverTurnsAVisitAway) {
    ASSERT_TRUE(openQuietly());
    // Every word of being alive now fails, the table as a kiosk needs it.
    ASSERT_TRUE(
        runSql(uri, "ALTER TABLE kiosks ADD CONSTRAINT never_heard CHECK (false) NOT VALID"));
    testing::internal::CaptureStderr();
    auto store = openTeamStore(uri.c_str());
    ASSERT_TRUE(store && store->start(kTasks, ""));
    const StoreAnswer made = created(*store, firstTaskFor(1));
    EXPECT_EQ(made.outcome, StoreOutcome::Made);
    EXPECT_EQ(lookedUp(*store, formatCodeName(made.team.codeName)).outcome, StoreOutcome::Found);
    store.reset();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(OrganiserStoreTest, AFinishedTeamIsListedFromTheLatest) {
    auto store = openQuietly();
    ASSERT_TRUE(store);
    // The last task of a chain is its first plus its length less one: a chain of 5 tasks starting
    // at 10 would end at 14.
    const int32_t last = TaskChains[kFamilyChain].first + TaskChains[kFamilyChain].length - 1;
    // The variables tell the order in which the teams are made, not their real names. A starting
    // kiosk leases the first free names for itself, so the checks below compare codeName and not
    // these words.
    Team angle = created(*store, last).team;
    Team ant = created(*store, last - 1).team;
    Team apple = created(*store, last).team;
    store->advance(apple, last, -1);
    // Waits until the first finish is written before the next one is sent, so the two finish times
    // have a known order.
    EXPECT_TRUE(eventually(
        [&] { return value("SELECT count(*) FROM teams WHERE finished_at IS NOT NULL") == "1"; }));
    store->advance(ant, last - 1, last);
    store->advance(angle, last, -1);
    // Ordered by id, the rows are the teams as they were made: the first finished, the second only
    // reached its last task, the third finished.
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
    // A FinishedTeam holds a position in view.teams, not a name, so it means something only
    // together with the same view.
    for (const FinishedTeam& finished : view.latestFinished)
        names += formatCodeName(view.teams[finished.team].codeName) + " ";
    EXPECT_EQ(names, formatCodeName(angle.codeName) + " " + formatCodeName(apple.codeName) + " ")
        << "the first team made finished last";
    EXPECT_LT(view.latestFinished[0].secondsAgo, 60);
}

// The organiser's read-only role of an event that began on the version
// before: the kiosk that upgrades the tables keeps what was granted on them
// and grants the new ones, so the page still reads them.
TEST_F(OrganiserStoreTest, ARoleGrantedBeforeAnUpgradeStillReadsTheView) {
    ASSERT_TRUE(runSql(uri, std::string(kVersion1Sql) + ";" + kVersion2Sql));
    const std::string viewer = reader("organiser_before", "teams, teams_meta, kiosks");
    ASSERT_TRUE(openQuietly());
    EXPECT_EQ(value("SELECT schema_version FROM teams_meta"), std::to_string(kSchemaVersion));
    TeamsView view;
    std::string failure;
    EXPECT_TRUE(readTeamsView(viewer.c_str(), 10, view, failure)) << failure;
    EXPECT_TRUE(view.kiosksKnown);
    EXPECT_EQ(view.kiosks.size(), 3u) << "door and hall kept, and the kiosk that upgraded";
    EXPECT_TRUE(view.conflicts.known);
    EXPECT_EQ(value("SELECT bool_and(has_sequence_privilege('organiser_before',"
                    " pg_get_serial_sequence(t, 'id'), 'SELECT'))"
                    " FROM unnest(array['teams', 'conflicts', 'moves']) t"),
              "t")
        << "pg_dump reads the row counters too, to back the tables up";
}

// Granted on version 3 what the organiser's role was granted then, which
// did not name the tasks' table: the tools are told so, and after the
// upgrade the role reads the tasks, text and all, beside the view.
TEST_F(OrganiserStoreTest, ARoleGrantedOnTheVersionBeforeReadsTheTasksAfterTheUpgrade) {
    ASSERT_TRUE(makeTables(uri));
    // What versions 4 and on added taken away again, as tables of version 3 are.
    ASSERT_TRUE(runSql(uri, "DROP TABLE teams_tasks; UPDATE teams_meta SET schema_version = 3;"
                            "ALTER TABLE kiosks DROP COLUMN merged_taken, DROP COLUMN merged_aside,"
                            " DROP COLUMN retired_at;"
                            "CREATE TABLE teams_tasks (fingerprint text NOT NULL);"
                            "INSERT INTO teams_tasks VALUES ('00000000000000aa')"));
    const std::string viewer =
        reader("organiser_three", "teams, teams_meta, kiosks, conflicts, moves");
    PgTasks tasks;
    std::string failure;
    ASSERT_TRUE(readPgTasks(viewer.c_str(), tasks, failure)) << failure;
    EXPECT_TRUE(tasks.denied);
    EXPECT_EQ(tasks.fingerprint, "");

    ASSERT_TRUE(openQuietly("words = 1"));
    EXPECT_EQ(value("SELECT schema_version FROM teams_meta"), std::to_string(kSchemaVersion));
    ASSERT_TRUE(readPgTasks(viewer.c_str(), tasks, failure)) << failure;
    EXPECT_FALSE(tasks.denied);
    EXPECT_EQ(tasks.fingerprint + "|" + tasks.text, std::string(kTasks) + "|words = 1")
        << "the kiosk that agrees with the fingerprint brings the text";
    TeamsView view;
    EXPECT_TRUE(readTeamsView(viewer.c_str(), 10, view, failure)) << failure;
}

TEST_F(OrganiserStoreTest, ARoleThatMayOnlySelectReadsTheView) {
    // The tables must be made before the role is, because a GRANT on a missing table fails.
    ASSERT_TRUE(openQuietly());
    const std::string viewer =
        reader("organiser_page", "teams, teams_meta, kiosks, conflicts, moves");
    TeamsView view;
    std::string failure;
    EXPECT_TRUE(readTeamsView(viewer.c_str(), 10, view, failure)) << failure;
    EXPECT_TRUE(view.kiosksKnown);
    EXPECT_TRUE(view.conflicts.known);
    EXPECT_TRUE(view.movesKnown);
    TeamStory story;
    // No team has been made, so none carries this name. The call still succeeds, as its result
    // says whether the tables could be read and not whether a team was found.
    EXPECT_TRUE(readTeamStory(viewer.c_str(), CodeName{0, 0}, story, failure)) << failure;
}

// Granted before the tables kept moves, and not since: the page shows the
// rest, and a story says what to grant.
TEST_F(OrganiserStoreTest, ARoleThatMayNotReadMovesReadsTheRest) {
    ASSERT_TRUE(openQuietly());
    const std::string viewer = reader("organiser_older", "teams, teams_meta, kiosks, conflicts");
    TeamsView view;
    std::string failure;
    EXPECT_TRUE(readTeamsView(viewer.c_str(), 10, view, failure)) << failure;
    EXPECT_FALSE(view.movesKnown);
    TeamStory story;
    EXPECT_FALSE(readTeamStory(viewer.c_str(), CodeName{0, 0}, story, failure));
    // The message must hold the very statement that mends it, so rewording it breaks this test.
    EXPECT_NE(failure.find("GRANT SELECT ON moves"), std::string::npos) << failure;
}

// A kiosk keeps each team's story as it plays: its welcome and every move,
// with the kiosk and the time; the page reads it back by the team's name,
// the first team carrying it, with the conflicts under that name.
TEST_F(OrganiserStoreTest, ATeamsStoryIsEveryWelcomeAndMoveKept) {
    auto store = openQuietly();
    ASSERT_TRUE(store);
    const int32_t first = TaskChains[kFamilyChain].first;
    Team team = created(*store, first).team;
    store->advance(team, first, first + 1);
    team.taskIndex = first + 1;
    store->advance(team, first + 1, first + 2);
    const std::string id = std::to_string(team.storeKey);
    // One welcome and two moves make three rows. They are waited for because the store writes them
    // after advance has returned.
    EXPECT_TRUE(
        eventually([&] { return value("SELECT count(*) FROM moves WHERE team = " + id) == "3"; }));
    // The conflict refers to the team by word and suffix, which is how the story has to find it.
    ASSERT_TRUE(runSql(uri, "INSERT INTO conflicts (kiosk, kiosk_name, word_index, suffix,"
                            " welcome, from_task, to_task, found_task, confirmed_at) VALUES"
                            " ('aa', 'hall', " +
                                std::to_string(team.codeName.wordIndex) + ", " +
                                std::to_string(team.codeName.suffix) +
                                ", false, 3, 4, 5, to_timestamp(1777644202))"));
    TeamStory story;
    std::string failure;
    ASSERT_TRUE(readTeamStory(uri.c_str(), team.codeName, story, failure)) << failure;
    ASSERT_TRUE(story.found);
    EXPECT_EQ(story.team.storeKey, team.storeKey);
    EXPECT_EQ(story.team.taskIndex, first + 2);
    EXPECT_EQ(story.carriers, 1u);
    EXPECT_TRUE(story.storyKept);
    ASSERT_EQ(story.moves.size(), 3u);
    EXPECT_TRUE(story.moves[0].welcome);
    // A welcome's row carries the task the team was given, which is its first.
    EXPECT_EQ(story.moves[0].fromTask, first);
    EXPECT_EQ(story.moves[0].kioskName, "kiosk by the door");
    EXPECT_FALSE(story.moves[1].welcome);
    EXPECT_EQ(story.moves[1].fromTask, first);
    EXPECT_EQ(story.moves[1].toTask, first + 1);
    EXPECT_EQ(story.moves[2].toTask, first + 2);
    const auto now = static_cast<int64_t>(time(nullptr));
    for (const StoryMove& move : story.moves) {
        EXPECT_LT(std::abs(move.confirmedAt - now), 600);
        // A move is written after it was confirmed; one second of slack allows for times rounded
        // to whole seconds.
        EXPECT_GE(move.writtenAt, move.confirmedAt - 1);
    }
    ASSERT_EQ(story.conflicts.size(), 1u);
    EXPECT_EQ(story.conflicts[0].kioskName, "hall");
    EXPECT_EQ(story.conflicts[0].foundTask, 5);

    TeamsView view;
    // Of the three rows a limit of 2 keeps the two moves, newest first, and the welcome drops out.
    ASSERT_TRUE(readTeamsView(uri.c_str(), 2, view, failure)) << failure;
    ASSERT_TRUE(view.movesKnown);
    ASSERT_EQ(view.moves.size(), 2u) << "the latest, as many as a section lists";
    EXPECT_EQ(view.moves[0].toTask, first + 2);
    EXPECT_EQ(view.moves[1].toTask, first + 1);
    EXPECT_TRUE(view.moves[0].named);
    EXPECT_EQ(view.moves[0].name, team.codeName);
    EXPECT_EQ(view.moves[0].kioskName, "kiosk by the door");
    EXPECT_LT(view.moves[0].secondsAgo, 600);
    EXPECT_EQ(view.inPlayByTask[first + 2], 1u);

    // With 200 words to a suffix this is place 40 * 200 + 199 = 8199, far beyond the names used
    // here. The story object is used again, so found must be reset by the call.
    ASSERT_TRUE(readTeamStory(uri.c_str(), CodeName{199, 40}, story, failure)) << failure;
    EXPECT_FALSE(story.found) << "a name no team carries";
}

// Imported teams, and teams made before the database kept stories, have
// none: the story says so rather than failing.
TEST_F(OrganiserStoreTest, AnImportedTeamHasNoStory) {
    std::string failure;
    // The fields are reserved, word, suffix and task, so both teams are called angle, one at task
    // 1 and one finished. The loaded teams land in the global allTeams, which the import then
    // takes.
    loadTeamsFromText("0,0,0,1,\n0,0,0,-1,\n");
    ASSERT_TRUE(importTeamsIntoDatabase(uri.c_str(), allTeams, failure)) << failure;
    TeamStory story;
    ASSERT_TRUE(readTeamStory(uri.c_str(), CodeName{0, 0}, story, failure)) << failure;
    ASSERT_TRUE(story.found);
    EXPECT_EQ(story.carriers, 2u);
    EXPECT_EQ(story.team.taskIndex, 1) << "the first team carrying the name";
    // True although there are no moves: it says that the database keeps stories, not that this
    // team has one.
    EXPECT_TRUE(story.storyKept);
    EXPECT_TRUE(story.moves.empty());
    EXPECT_TRUE(story.conflicts.empty());
    EXPECT_FALSE(story.finishedAtKnown);
}

// The projector's hall leaves out a finished team whose name a team in play
// carries: that name logs in all the same.
TEST_F(OrganiserStoreTest, TheProjectorsHallNamesNoTeamInPlay) {
    std::string failure;
    loadTeamsFromText("0,0,0,1,\n0,0,0,-1,\n0,1,0,-1,\n0,2,0,-1,\n");
    ASSERT_TRUE(importTeamsIntoDatabase(uri.c_str(), allTeams, failure)) << failure;
    // An import brings no finish times, so they are set here from the ids 1 to 4 of the new table:
    // the finished angle 2 minutes ago, ant 3 and apple 4. Only the rule about names in play can
    // then keep angle from leading the hall.
    ASSERT_TRUE(runSql(uri, "UPDATE teams SET finished_at = now() - id * interval '1 minute'"
                            " WHERE task_index = -1"));
    TeamsView view;
    ASSERT_TRUE(readTeamsView(uri.c_str(), 10, view, failure)) << failure;
    std::string names;
    for (const FinishedName& finished : view.openHall)
        names += formatCodeName(finished.name) + " ";
    EXPECT_EQ(names, "ant apple ") << "latest first, without angle";
    // The first entry is ant with id 3, so 180 seconds ago, less one for rounding.
    EXPECT_GE(view.openHall[0].secondsAgo, 179);
    EXPECT_EQ(view.latestFinished.size(), 3u) << "the organiser's hall lists every one";
}

} // namespace
