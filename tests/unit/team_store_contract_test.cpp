// The promises every team store keeps, checked on the save file and on a
// PostgreSQL database alike: one suite, one row per store.
#include "teams/team_store.h"

#include "fake_platform.h"
#include "files.h"
#include "pg_cluster.h"
#include "tasks/task_catalogue.h"
#include "teams/postgres_store.h"
#include "teams/save_file.h"

#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <string>

namespace {

namespace fs = std::filesystem;

struct Backing {
    const char* name;
    // Fresh backing holding the teams of `saveText` (a save file's text),
    // and a store on it.
    std::function<std::unique_ptr<TeamStore>(const std::string& saveText)> fresh;
    // Another store on the same backing: the next start of the kiosk.
    std::function<std::unique_ptr<TeamStore>()> again;
    // The database keeps "TASK n" across restarts; the save file does not.
    bool keepsCounters;
};

std::string fileDir, savedPath, databaseUri;

const Backing kFile = {
    "File",
    [](const std::string& saveText) {
        char pattern[] = "/tmp/tovaquill-store-XXXXXX";
        fileDir = mkdtemp(pattern);
        savedPath = saveFilePath;
        saveFilePath = fileDir + "/savedat.bin";
        if (!saveText.empty())
            writeFile(saveFilePath, saveText);
        return makeFileStore();
    },
    [] { return makeFileStore(); },
    false,
};

const Backing kDatabase = {
    "Postgres",
    [](const std::string& saveText) -> std::unique_ptr<TeamStore> {
        databaseUri = freshPgDatabase();
        if (databaseUri.empty())
            return nullptr;
        std::string failure;
        loadTeamsFromText(saveText);
        if (!importTeamsIntoDatabase(databaseUri.c_str(), TeamList, failure)) {
            ADD_FAILURE() << failure;
            return nullptr;
        }
        TeamList.clear();
        return openPostgresStore(databaseUri.c_str());
    },
    [] { return openPostgresStore(databaseUri.c_str()); },
    true,
};

class TeamStoreContract : public testing::TestWithParam<Backing> {
  protected:
    void SetUp() override { resetWorld(); }
    void TearDown() override {
        store.reset();
        if (!fileDir.empty()) {
            saveFilePath = savedPath;
            fs::remove_all(fileDir);
            fileDir.clear();
        }
    }
    // A store on fresh backing, loaded; its loading lines in `loading`.
    bool start(const std::string& saveText) {
        store = GetParam().fresh(saveText);
        if (!store)
            return false;
        loading = loaded(*store);
        return true;
    }
    static std::string loaded(TeamStore& on) {
        testing::internal::CaptureStdout();
        on.load();
        return testing::internal::GetCapturedStdout();
    }
    // The store made again, as at the next start, and loaded.
    std::string restart() {
        store->finish();
        store = GetParam().again();
        return store ? loaded(*store) : "<no store>";
    }
    std::string nameAt(int32_t position) {
        return formatCodeName(TeamList[static_cast<size_t>(position)].codeName);
    }
    std::unique_ptr<TeamStore> store;
    std::string loading;
};

const std::string kD = std::string("loading line ") + kDamagedName + "\n";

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
        EXPECT_EQ(teamsFileText(), c.saveText) << "the teams as loaded, written back";
        TearDown();
        resetWorld();
    }
}

TEST_P(TeamStoreContract, CreateGivesTheFirstFreeNameOverAllTeams) {
    struct Case {
        const char* what;
        std::string saveText;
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
        const int32_t first = store->create(firstTaskFor(2));
        const int32_t second = store->create(firstTaskFor(0));
        ASSERT_GE(first, 0);
        ASSERT_GE(second, 0);
        EXPECT_EQ(nameAt(first), c.first);
        EXPECT_EQ(nameAt(second), c.second);
        const Team& made = TeamList[static_cast<size_t>(first)];
        EXPECT_EQ(made.reserved, 0);
        EXPECT_EQ(made.taskIndex, firstTaskFor(2));
        EXPECT_EQ(made.taskCounter, 1);
        TearDown();
        resetWorld();
    }
}

TEST_P(TeamStoreContract, FindsTheFirstTeamCarryingTheName) {
    ASSERT_TRUE(start("0,5,0,1,\n0,5,0,3,\n0,3,0,-1,\n0,2,0,99,\n"));
    struct Case {
        const char* text;
        FindResult result;
        int32_t taskIndex; // of the team found
        const char* printed;
    } const cases[] = {
        {"army", FindResult::Found, 1, ""},
        {"arch", FindResult::Found, -1, ""},  // finished: the caller tells it apart
        {"apple", FindResult::Found, -1, ""}, // damaged: counts as finished
        {"apple5", FindResult::NoSuchTeam, 0, "ERRRRRR\n"},
        {"xyz", FindResult::NotACode, 0, ""},
        {"", FindResult::NotACode, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        int32_t position = -7;
        testing::internal::CaptureStdout();
        const FindResult result = store->find(c.text, position);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed);
        EXPECT_EQ(result, c.result);
        if (result == FindResult::Found)
            EXPECT_EQ(TeamList[static_cast<size_t>(position)].taskIndex, c.taskIndex);
        else
            EXPECT_EQ(position, -7) << "the position is left alone";
    }
}

TEST_P(TeamStoreContract, ProgressSurvivesARestart) {
    ASSERT_TRUE(start("0,0,0,-1,\n"));
    const int32_t pair = store->create(firstTaskFor(3));
    const int32_t single = store->create(firstTaskFor(0));
    const int32_t done = store->create(firstTaskFor(1));
    const int32_t second = nextTaskIndex(firstTaskFor(3));
    store->advance(pair, firstTaskFor(3), second);
    store->savePoint();
    store->advance(single, firstTaskFor(0), firstTaskFor(4));
    store->advance(done, firstTaskFor(1), -1);
    store->savePoint();
    EXPECT_EQ(TeamList[static_cast<size_t>(pair)].taskCounter, 2);
    EXPECT_EQ(TeamList[static_cast<size_t>(single)].taskCounter, 2);

    EXPECT_EQ(restart(), "loading line angle\nloading line ant\nloading line apple\n"
                         "loading line arch\n");
    ASSERT_EQ(TeamList.size(), 4U);
    EXPECT_EQ(TeamList[1].taskIndex, second);
    EXPECT_EQ(TeamList[2].taskIndex, firstTaskFor(4));
    EXPECT_EQ(TeamList[3].taskIndex, -1);
    EXPECT_EQ(TeamList[1].taskCounter, GetParam().keepsCounters ? 2 : 1);
    EXPECT_EQ(teamsFileText(), "0,0,0,-1,\n0,1,0," + std::to_string(second) + ",\n0,2,0," +
                                   std::to_string(firstTaskFor(4)) + ",\n0,3,0,-1,\n");
    EXPECT_EQ(nameAt(store->create(firstTaskFor(1))), "arm") << "finished names stay taken";
}

TEST_P(TeamStoreContract, AConfirmationOfATaskNotShownMovesNothing) {
    ASSERT_TRUE(start(""));
    const int32_t team = store->create(firstTaskFor(1));
    const int32_t second = nextTaskIndex(firstTaskFor(1));
    store->advance(team, firstTaskFor(1), second);
    store->advance(team, firstTaskFor(1), second); // the same confirmation again
    store->savePoint();
    restart();
    EXPECT_EQ(TeamList[0].taskIndex, second);
    EXPECT_EQ(TeamList[0].taskCounter, GetParam().keepsCounters ? 2 : 1);
}

TEST_P(TeamStoreContract, DamagedTeamsComeBackAsTheyWere) {
    const std::string text = "0,500,0,1,\n0,1,0,99,\n0,3,0,17,\n";
    ASSERT_TRUE(start(text));
    store->savePoint();
    EXPECT_EQ(restart(), kD + kD + "loading line arch\n");
    EXPECT_TRUE(TeamList[0].damaged);
    EXPECT_EQ(TeamList[1].rawLine, "0,1,0,99,");
    EXPECT_EQ(teamsFileText(), text);
}

INSTANTIATE_TEST_SUITE_P(Stores, TeamStoreContract, testing::Values(kFile, kDatabase),
                         [](const testing::TestParamInfo<Backing>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
