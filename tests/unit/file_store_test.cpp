// The save file behind the store interface: the loader's lines and messages,
// names handed out and found as the team list does, progress only from the
// task the kiosk showed and written at once; and the store that
// TOVAQUILL_TEAMS chooses.
#include "fake_platform.h"
#include "files.h"
#include "screen_test.h"
#include "store_answers.h"
#include "teams/save_file.h"
#include "teams/team_list.h"
#include "teams/team_store.h"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <ostream>
#include <string>

namespace {

class FileStore : public ScreenTest {
  protected:
    // gtest builds a new fixture object for each test, so each gets a store of its own.
    std::unique_ptr<TeamStore> store = makeFileStore();
};

TEST_F(FileStore, LoadPrintsTheLoadingLinesAndKeepsAFileItWouldRewrite) {
    // The note after the first line's last comma is lost on a rewrite, which is why the file as
    // found is kept under another name. The second line is shown as damaged but stays in the list
    // and is saved with its values unchanged.
    writeFile("savedat.bin", "0,0,0,9, note\n0,1,0,99,\n");
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    store->load();
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "loading line angle\nloading line <damaged>\n");
    ASSERT_EQ(allTeams.size(), 2u);
    EXPECT_NE(errors.find("kept the file as found in savedat.bin.as-found-"), std::string::npos)
        << errors;
    store->savePoint();
    EXPECT_EQ(readSaveFile(), "0,0,0,9,\n0,1,0,99,\n");
}

TEST_F(FileStore, CreatesWithTheFirstFreeNameAndFindsByName) {
    addTeam(0, 0, 9);
    addTeam(2, 0, -1);
    // angle and apple are taken, so the first free word is number 1, ant, which lies between them.
    // The key is the team's place in the list, here 2 for the third entry.
    const StoreAnswer made = created(*store, 17);
    EXPECT_EQ(made.outcome, StoreOutcome::Made);
    EXPECT_EQ(made.team.storeKey, 2);
    EXPECT_EQ(made.team.codeName, (CodeName{1, 0}));
    EXPECT_EQ(allTeams[2].codeName, (CodeName{1, 0}));
    EXPECT_EQ(allTeams[2].taskIndex, 17);
    EXPECT_EQ(allTeams[2].taskCounter, 1);

    struct Case {
        const char* text;
        StoreOutcome outcome;
        int64_t key;
        const char* output;
    };
    // apple is Finished because its task is -1. army is a proper name with no team, the one case
    // here that prints something; angle0 is no code at all, although angle exists.
    const Case cases[] = {
        {"ant", StoreOutcome::Found, 2, ""},
        {"apple", StoreOutcome::Finished, 1, ""},
        {"army", StoreOutcome::NoSuchTeam, -1, "ERRRRRR\n"},
        {"hello", StoreOutcome::NotACode, -1, ""},
        {"angle0", StoreOutcome::NotACode, -1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        testing::internal::CaptureStdout();
        const StoreAnswer answer = lookedUp(*store, c.text);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.output);
        EXPECT_EQ(answer.outcome, c.outcome);
        EXPECT_EQ(answer.team.storeKey, c.key);
    }
}

// Two kiosks, or one kiosk twice, confirming the same task move the team on
// once: a call that names another task than the team's own changes nothing.
struct ProgressCase {
    const char* name;
    // The task the team is really at, while from is the one the kiosk showed. They differ when
    // another kiosk was quicker: at 14, a call from 13 to 14 leaves the counter at 3, where a
    // second advance would give 4.
    int32_t teamTask;
    int32_t from, to;
    int32_t taskAfter, counterAfter;
    const char* fileAfter;
};

void PrintTo(const ProgressCase& c, std::ostream* out) {
    *out << c.name;
}

const ProgressCase kProgress[] = {
    {"AdvanceFromTheShownTask", 13, 13, 14, 14, 4, "0,0,0,9,\n0,2,7,14,\n"},
    {"AdvanceToTheEnd", 22, 22, -1, -1, 4, "0,0,0,9,\n0,2,7,-1,\n"},
    {"AdvanceFromAnotherTask", 14, 13, 14, 14, 3, "0,0,0,9,\n0,2,7,14,\n"},
    {"AdvanceAFinishedTeam", -1, 13, 14, -1, 3, "0,0,0,9,\n0,2,7,-1,\n"},
    {"ChainFromTheSearch", 0, 0, 23, 23, 4, "0,0,0,9,\n0,2,7,23,\n"},
    {"ChainAlreadyStarted", 17, 0, 23, 17, 3, "0,0,0,9,\n0,2,7,17,\n"},
};

class FileStoreProgress : public FileStore, public testing::WithParamInterface<ProgressCase> {};

TEST_P(FileStoreProgress, MovesOnlyFromTheNamedTaskAndSavesAtOnce) {
    const ProgressCase& c = GetParam();
    addTeam(0, 0, 9);
    Team& visit = addTeam(2, 7, c.teamTask, 3);
    // Writes the starting state first, so that the cases that change nothing have a file to
    // compare.
    store->savePoint();
    store->advance(visit, c.from, c.to);
    EXPECT_EQ(visit.taskIndex, c.taskAfter) << "the visit's copy follows the store";
    EXPECT_EQ(visit.taskCounter, c.counterAfter);
    // The list and the visit hold separate copies of the team, so both are checked.
    EXPECT_EQ(allTeams[1].taskIndex, c.taskAfter);
    EXPECT_EQ(allTeams[1].taskCounter, c.counterAfter);
    EXPECT_EQ(allTeams[0].taskIndex, 9);
    EXPECT_EQ(readSaveFile(), c.fileAfter) << "written without a save point";
}

INSTANTIATE_TEST_SUITE_P(Cases, FileStoreProgress, testing::ValuesIn(kProgress),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FileStore, FinishSavesWhatTheScreenHasNotYet) {
    // Creating a team changes only the list in memory; no file exists until finish writes it.
    created(*store, 9);
    EXPECT_FALSE(std::filesystem::exists("savedat.bin"));
    store->finish();
    EXPECT_EQ(readSaveFile(), "0,0,0,9,\n");
}

using OpenTeamStore = FileStore;

TEST_F(OpenTeamStore, UnsetOrEmptyGivesTheSaveFile) {
    // The cast gives both entries the type const char*, since a bare nullptr beside a string
    // literal would leave the loop's element type undecided.
    for (const char* setting : {static_cast<const char*>(nullptr), ""}) {
        SCOPED_TRACE(setting ? "empty" : "unset");
        // The second pass must not inherit the first one's team or file: the new team is expected
        // at key 0, and no file may exist after opening.
        resetWorld();
        std::filesystem::remove("savedat.bin");
        testing::internal::CaptureStderr();
        const std::unique_ptr<TeamStore> opened = openTeamStore(setting);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        ASSERT_NE(opened, nullptr);
        EXPECT_FALSE(std::filesystem::exists("savedat.bin")) << "opening wrote the file";
        EXPECT_EQ(created(*opened, 17).team.storeKey, 0);
        opened->savePoint();
        EXPECT_EQ(readSaveFile(), "0,0,0,17,\n");
    }
}

TEST_F(OpenTeamStore, ANonsenseSettingIsRefusedInOneLineAndWritesNothing) {
    testing::internal::CaptureStderr();
    const std::unique_ptr<TeamStore> opened = openTeamStore("nonsense");
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_EQ(opened, nullptr);
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
    // rfind with position 0 can match only at the very start, so this asks for the prefix.
    EXPECT_EQ(errors.rfind("tovaquill: ", 0), 0u) << errors;
    EXPECT_NE(errors.find("TOVAQUILL_TEAMS"), std::string::npos) << errors;
    // The test's working directory starts empty, so a file found here would come from the refused
    // call.
    EXPECT_TRUE(std::filesystem::is_empty(std::filesystem::current_path()));
}

} // namespace
