// The promises every team store keeps, checked on the save file and on a
// PostgreSQL database alike: one suite, one row per store.
#include "teams/team_store.h"

#include "fake_platform.h"
#include "files.h"
#include "pg_cluster.h"
#include "screen_test.h"
#include "store_answers.h"
#include "tasks/task_catalogue.h"
#include "teams/pg_kiosks.h"
#include "teams/pg_leases.h"
#include "teams/postgres_store.h"
#include "teams/save_file.h"

#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <string>

namespace {

namespace fs = std::filesystem;

// Shared by the rows' functions, which capture nothing, and by the fixture, which cleans up. An
// empty fileDir means that no save file directory is in use.
std::string fileDir, savedPath, databaseUri;

// What differs between the stores, as functions, so that the tests run unchanged on each. `teams`
// defaults to reading the database; the save file's row replaces it.
struct Backing {
    const char* name;
    // Fresh backing holding the teams of `saveText` (a save file's text),
    // and a store on it.
    std::function<std::unique_ptr<TeamStore>(const std::string& saveText)> fresh;
    // Another store on the same backing: the next start of the kiosk.
    std::function<std::unique_ptr<TeamStore>()> again;
    // The database keeps "TASK n" across restarts; the save file does not.
    bool keepsCounters;
    // After each start: a database kiosk gives back the names it leased for
    // welcomes in an outage (its own reservation, tested on its own), so
    // that naming is over the teams alone, as in the save file.
    std::function<void()> started;
    // Every team the backing holds now, as the next start would read them.
    std::function<std::vector<Team>()> teams = [] {
        std::vector<Team> teams;
        std::string failure;
        EXPECT_TRUE(readTeamsFromDatabase(databaseUri.c_str(), teams, failure)) << failure;
        return teams;
    };
};

const Backing kFile = {
    "File",
    [](const std::string& saveText) {
        // mkdtemp writes the directory's real name over the X's, so it needs an array it may
        // change, not a string literal.
        char pattern[] = "/tmp/tovaquill-store-XXXXXX";
        fileDir = mkdtemp(pattern);
        // The real path is kept before it is replaced. Calling this twice without a TearDown
        // between would keep the temporary path instead, and the real one would be lost.
        savedPath = saveFilePath;
        saveFilePath = fileDir + "/savedat.bin";
        // Empty text writes no file at all, so those cases start as a kiosk that has never saved.
        if (!saveText.empty())
            writeFile(saveFilePath, saveText);
        return makeFileStore();
    },
    [] { return makeFileStore(); },
    false,
    [] {},
    [] { return allTeams; },
};

// The database kiosk's files (journal, copy, leases), in a directory of
// the test's own.
std::string kioskDir;

void giveBackLeased() {
    int count = 0;
    std::string failure;
    EXPECT_TRUE(giveBackLeases(databaseUri.c_str(), kioskName(), count, failure)) << failure;
}

const Backing kDatabase = {
    "Postgres",
    [](const std::string& saveText) -> std::unique_ptr<TeamStore> {
        // Without a database the row gives no store: start() returns false, and the ASSERT_TRUE
        // around it ends the test there.
        databaseUri = freshPgDatabase();
        if (databaseUri.empty())
            return nullptr;
        std::string failure;
        // allTeams serves as a staging place: the text is parsed into it, imported from it, and
        // then it is emptied, so that teams found there later can't be left over from here.
        loadTeamsFromText(saveText);
        if (!importTeamsIntoDatabase(databaseUri.c_str(), allTeams, failure)) {
            ADD_FAILURE() << failure;
            return nullptr;
        }
        allTeams.clear();
        char pattern[] = "/tmp/tovaquill-kiosk-XXXXXX";
        kioskDir = mkdtemp(pattern);
        return makePostgresStore(databaseUri.c_str(), kioskDir);
    },
    [] { return makePostgresStore(databaseUri.c_str(), kioskDir); },
    true,
    giveBackLeased,
};

class TeamStoreContract : public testing::TestWithParam<Backing> {
  protected:
    void SetUp() override { resetWorld(); }
    // The store goes first, while its files and path still stand. Tests that loop over cases call
    // this by hand and GoogleTest calls it once more at the end; clearing the directory names
    // makes that second call do nothing.
    void TearDown() override {
        store.reset();
        if (!fileDir.empty()) {
            saveFilePath = savedPath;
            fs::remove_all(fileDir);
            fileDir.clear();
        }
        if (!kioskDir.empty()) {
            fs::remove_all(kioskDir);
            kioskDir.clear();
        }
    }
    // A store on fresh backing, loaded; its loading lines in `loading`.
    bool start(const std::string& saveText) {
        // Returns a bool because ASSERT macros can't be used in a function that returns a value;
        // callers wrap it in ASSERT_TRUE.
        store = GetParam().fresh(saveText);
        if (!store)
            return false;
        loading = loaded(*store);
        return true;
    }
    static std::string loaded(TeamStore& on) {
        testing::internal::CaptureStdout();
        const bool started = on.start("00000000000000aa", "");
        on.load();
        const std::string lines = testing::internal::GetCapturedStdout();
        // Checked only after the capture has ended: a failure reported during it would go into the
        // captured lines instead of the test's output.
        EXPECT_TRUE(started);
        GetParam().started();
        return lines;
    }
    // The store made again, as at the next start, and loaded.
    std::string restart() {
        store->finish();
        // The new store is made before the assignment destroys the old one, so finish() has to
        // come first for the new one to find everything written.
        store = GetParam().again();
        // The placeholder matches no expected loading text, so a store that could not be made
        // fails the caller's comparison.
        return store ? loaded(*store) : "<no store>";
    }
    static std::string nameOf(const StoreAnswer& made) {
        EXPECT_EQ(made.outcome, StoreOutcome::Made);
        return formatCodeName(made.team.codeName);
    }
    // The backing's teams, once what is owed is written, in the save file's
    // form.
    std::string backingText() {
        store->finish();
        // teamsFileText takes no argument and writes out allTeams, so the backing's teams are put
        // there first. This replaces allTeams and finishes the store, so call it last on a store.
        allTeams = GetParam().teams();
        return teamsFileText();
    }
    TempWorkDir workDir; // the kiosk's directory, where a journal would be
    std::unique_ptr<TeamStore> store;
    std::string loading;
};

// The loading line of a team whose word or task is out of range, such as word 500 or task 99.
const std::string kD = std::string("loading line ") + kDamagedName + "\n";

// Save text with a team for each word, all with number 0 and on task 1. Passing -1 leaves no word
// out; passing 1 leaves "ant" free.
std::string allWordsBut(int32_t missing) {
    std::string text;
    for (int32_t word = 0; word < kCodeWordCount; ++word) {
        if (word != missing)
            text += "0," + std::to_string(word) + ",0,1,\n";
    }
    return text;
}

TEST_P(TeamStoreContract, LoadsEveryTeamInOrderWithItsLoadingLine) {
    struct Case {
        const char* what;
        // One team to a line: the reserved field, the word, the name's number and the task index.
        // "0,2,7,1," is word 2 with number 7, "apple7", on task 1.
        std::string saveText;
        std::string loadingLines;
    } const cases[] = {
        {"nothing", "", ""},
        {"two teams", "0,0,0,1,\n0,1,0,-1,\n", "loading line angle\nloading line ant\n"},
        {"suffix", "0,2,7,1,\n", "loading line apple7\n"},
        {"damaged word and task", "0,500,0,1,\n0,2,0,99,\n", kD + kD},
        {"same name twice", "0,5,0,1,\n0,5,0,3,\n", "loading line army\nloading line army\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(start(c.saveText));
        EXPECT_EQ(loading, c.loadingLines);
        EXPECT_EQ(backingText(), c.saveText) << "the teams as loaded, written back";
        // Each case needs its own backing, so the fixture is taken down and the world reset inside
        // the loop.
        TearDown();
        resetWorld();
    }
}

TEST_P(TeamStoreContract, CreateGivesTheFirstFreeNameOverAllTeams) {
    struct Case {
        const char* what;
        std::string saveText;
        // Names go through all words without a number before any word with 1. With only "ant"
        // free, the first team gets "ant" and the second "angle1". A number of -3 is outside that
        // order, so it leaves plain "angle" free.
        const char* first;
        const char* second;
    } const cases[] = {
        {"no teams", "", "angle", "ant"},
        {"every word taken", allWordsBut(-1), "angle1", "ant1"},
        {"a gap", allWordsBut(1), "ant", "angle1"},
        {"finished and damaged names stay taken", "0,0,0,-1,\n0,1,0,99,\n", "apple", "arch"},
        {"names outside naming order take no place", "0,0,-3,1,\n0,1,0,1,\n", "angle", "apple"},
        {"a far-off name", "0,2,900,1,\n", "angle", "ant"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(start(c.saveText));
        const StoreAnswer first = created(*store, firstTaskFor(2));
        EXPECT_EQ(nameOf(first), c.first);
        EXPECT_EQ(nameOf(created(*store, firstTaskFor(0))), c.second);
        const Team& made = first.team;
        EXPECT_EQ(made.reserved, 0);
        EXPECT_EQ(made.taskIndex, firstTaskFor(2));
        EXPECT_EQ(made.taskCounter, 1);
        TearDown();
        resetWorld();
    }
}

TEST_P(TeamStoreContract, FindsTheFirstTeamCarryingTheName) {
    // Two teams are called "army", on tasks 1 and 3; finding task 1 below shows that the earlier
    // one wins.
    ASSERT_TRUE(start("0,5,0,1,\n0,5,0,3,\n0,3,0,-1,\n0,2,0,99,\n"));
    struct Case {
        const char* text;
        StoreOutcome outcome;
        int32_t taskIndex; // of the team found
        const char* printed;
    } const cases[] = {
        {"army", StoreOutcome::Found, 1, ""},
        {"arch", StoreOutcome::Finished, -1, ""},
        {"apple", StoreOutcome::Finished, -1, ""}, // damaged: counts as finished
        {"apple5", StoreOutcome::NoSuchTeam, -1, "ERRRRRR\n"},
        {"xyz", StoreOutcome::NotACode, -1, ""},
        {"", StoreOutcome::NotACode, -1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The capture surrounds the lookup alone, since a well-formed name that no team carries is
        // the one case here that prints something.
        testing::internal::CaptureStdout();
        const StoreAnswer answer = lookedUp(*store, c.text);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed);
        EXPECT_EQ(answer.outcome, c.outcome);
        EXPECT_EQ(answer.team.taskIndex, c.taskIndex);
    }
}

TEST_P(TeamStoreContract, ProgressSurvivesARestart) {
    ASSERT_TRUE(start("0,0,0,-1,\n"));
    // "angle" is taken by the finished team, so these three become "ant", "apple" and "arch", in
    // that order.
    Team pair = created(*store, firstTaskFor(3)).team;
    Team single = created(*store, firstTaskFor(0)).team;
    Team done = created(*store, firstTaskFor(1)).team;
    const int32_t second = nextTaskIndex(firstTaskFor(3));
    store->advance(pair, firstTaskFor(3), second);
    store->savePoint();
    store->advance(single, firstTaskFor(0), firstTaskFor(4));
    store->advance(done, firstTaskFor(1), -1);
    store->savePoint();
    // advance counts up in the caller's own Team as well, so the change is visible before any
    // restart.
    EXPECT_EQ(pair.taskCounter, 2);
    EXPECT_EQ(single.taskCounter, 2);

    EXPECT_EQ(restart(), "loading line angle\nloading line ant\nloading line apple\n"
                         "loading line arch\n");
    // The save file's lines have no field for the counter, so it starts again at 1 there; the
    // database gives back the 2.
    EXPECT_EQ(lookedUp(*store, "ant").team.taskCounter, GetParam().keepsCounters ? 2 : 1);
    EXPECT_EQ(nameOf(created(*store, firstTaskFor(1))), "arm") << "finished names stay taken";
    EXPECT_EQ(backingText(), "0,0,0,-1,\n0,1,0," + std::to_string(second) + ",\n0,2,0," +
                                 std::to_string(firstTaskFor(4)) + ",\n0,3,0,-1,\n0,4,0," +
                                 std::to_string(firstTaskFor(1)) + ",\n");
}

TEST_P(TeamStoreContract, AConfirmationOfATaskNotShownMovesNothing) {
    ASSERT_TRUE(start(""));
    const Team made = created(*store, firstTaskFor(1)).team;
    const int32_t second = nextTaskIndex(firstTaskFor(1));
    for (int kiosk = 0; kiosk < 2; ++kiosk) { // the same confirmation again
        // advance changes the Team it is given, so each round starts from a copy that still stands
        // at the first task, as a second kiosk's would.
        Team copy = made;
        store->advance(copy, firstTaskFor(1), second);
    }
    store->savePoint();
    restart();
    const StoreAnswer found = lookedUp(*store, "angle");
    EXPECT_EQ(found.team.taskIndex, second);
    // The task index would be the same even if both rounds had moved the team, since the target is
    // fixed. The counter shows the difference: 2 in the database, where a second move would make
    // it 3.
    EXPECT_EQ(found.team.taskCounter, GetParam().keepsCounters ? 2 : 1);
}

TEST_P(TeamStoreContract, DamagedTeamsComeBackAsTheyWere) {
    const std::string text = "0,500,0,1,\n0,1,0,99,\n0,3,0,17,\n";
    ASSERT_TRUE(start(text));
    store->savePoint();
    EXPECT_EQ(restart(), kD + kD + "loading line arch\n");
    // The out-of-range word 500 and task 99 must come back as the same numbers, not replaced by a
    // damaged mark or a default.
    EXPECT_EQ(backingText(), text);
}

INSTANTIATE_TEST_SUITE_P(Stores, TeamStoreContract, testing::Values(kFile, kDatabase),
                         [](const testing::TestParamInfo<Backing>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
