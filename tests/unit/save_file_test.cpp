/*
 * These tests write a save file, load it into the global allTeams, change that list and compare
 * what saveTeams leaves on disk, byte for byte. Loading replaces the list, so one test can run
 * many files in turn. The later tests put obstacles in the way, such as a directory at the file's
 * path or missing permissions, and check the messages on standard error as well as the files.
 * Cases that depend on permissions run the game part through runUnprivileged and are skipped
 * without root.
 */
#include "files.h"
#include "team_lookup.h"
#include "teams/save_file.h"
#include "temp_dir.h"
#include "unprivileged.h"

#include "fake_platform.h"
#include "tasks/task_catalogue.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

class SaveFileTest : public SaveDirTest {
  protected:
    // loadTeams with its loading lines captured.
    std::string load() {
        testing::internal::CaptureStdout();
        loadTeams();
        return testing::internal::GetCapturedStdout();
    }
};

// One row follows a file through the whole cycle: contents are loaded, loadingLines come out,
// nextFresh is the name offered afterwards, and nextSave is what the save then writes.
struct FileCase {
    const char* name;
    std::string contents;
    std::string loadingLines;
    std::string nextSave; // the file the next save point writes
    CodeName nextFresh;   // the name the next new team gets
};

// A damaged team is announced with the placeholder name, whatever word its line holds.
const std::string kD = std::string("loading line ") + kDamagedName + "\n";

TEST_F(SaveFileTest, LoadAndSaveAgain) {
    // A field counts only when a comma ends it: "0,2,0,17" loads with task -1. Fields not given
    // keep the values of a fresh team, so "5," after angle becomes "5,1,0,-1,". A fresh name looks
    // only at the teams loaded so far: an empty first line takes angle even though the next line
    // is angle too. Numbers too large for 32 bits stop at the limit, so the word 4294967296 is
    // damaged and does not wrap round to 0.
    const FileCase cases[] = {
        {"empty file", "", "", "", {0, 0}},
        {"two teams",
         "0,0,0,1,\n0,1,0,-1,\n",
         "loading line angle\nloading line ant\n",
         "0,0,0,1,\n0,1,0,-1,\n",
         {2, 0}},
        {"no final comma", "0,2,0,17", "loading line apple\n", "0,2,0,-1,\n", {0, 0}},
        {"extra fields", "0,2,0,17,5,6,\n", "loading line apple\n", "0,2,0,17,\n", {0, 0}},
        {"not a number", "0,x,0,17,\n", "loading line angle\n", "0,0,0,17,\n", {1, 0}},
        {"blanks and signs", " +3, 2 ,\t0,-1,\n", "loading line apple\n", "3,2,0,-1,\n", {0, 0}},
        {"empty lines take fresh names",
         "\n0,0,0,1,\n\n",
         "loading line angle\nloading line angle\nloading line ant\n",
         "-1,0,0,-1,\n0,0,0,1,\n-1,1,0,-1,\n",
         {2, 0}},
        {"missing fields keep fresh values",
         "0,0,0,1,\n5,\n0,7,\n",
         "loading line angle\nloading line ant\nloading line bag\n",
         "0,0,0,1,\n5,1,0,-1,\n0,7,0,-1,\n",
         {2, 0}},
        {"CR LF",
         "0,2,0,17,\r\n0,3,1,9,\r\n",
         "loading line apple\nloading line arch1\n",
         "0,2,0,17,\n0,3,1,9,\n",
         {0, 0}},
        {"last line without line end",
         "0,0,0,1,\n0,1,0,2,",
         "loading line angle\nloading line ant\n",
         "0,0,0,1,\n0,1,0,2,\n",
         {2, 0}},
        {"duplicates both load",
         "0,4,0,1,\n0,4,0,2,\n",
         "loading line arm\nloading line arm\n",
         "0,4,0,1,\n0,4,0,2,\n",
         {0, 0}},
        {"negative suffix and reserved",
         "-5,0,-1,28,\n",
         "loading line angle-1\n",
         "-5,0,-1,28,\n",
         {0, 0}},
        {"overflow saturates",
         "99999999999,2,99999999999,17,\n-99999999999,3,-4294967296,0,\n",
         "loading line apple2147483647\nloading line arch-2147483648\n",
         "2147483647,2,2147483647,17,\n-2147483648,3,-2147483648,0,\n",
         {0, 0}},
        // Damaged lines: kept, finished, shown with a placeholder, written
        // back exactly as read, and their names stay taken.
        {"word past the table", "0,200,0,1,\n", kD, "0,200,0,1,\n", {0, 0}},
        {"negative word", "0,-1,0,1,\r\n", kD, "0,-1,0,1,\r\n", {0, 0}},
        {"overflowing word", "0,4294967296,0,1,\n", kD, "0,4294967296,0,1,\n", {0, 0}},
        {"task past the catalogue", "0,0,0,29,\n", kD, "0,0,0,29,\n", {1, 0}},
        {"task below -1",
         "7,1,0,-2, junk\n0,0,0,3,",
         kD + "loading line angle\n",
         "7,1,0,-2, junk\n0,0,0,3,\n",
         {2, 0}},
        {"damaged name then fresh",
         "0,0,0,99,\n\n",
         kD + "loading line ant\n",
         "0,0,0,99,\n-1,1,0,-1,\n",
         {2, 0}},
    };
    for (const FileCase& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(path, c.contents);
        EXPECT_EQ(load(), c.loadingLines);
        for (const Team& team : allTeams) {
            // The counter has no field in the file, so a loaded team starts at 1.
            EXPECT_EQ(team.taskCounter, 1);
            // The out-of-range task is replaced by -1 in memory, while the save below must still
            // write the original text.
            if (team.damaged) {
                EXPECT_EQ(team.taskIndex, -1);
            }
        }
        Team fresh;
        // This fills in fresh without adding it to allTeams, so the save that follows writes just
        // the loaded teams.
        makeFreshTeam(fresh);
        EXPECT_EQ(fresh.codeName, c.nextFresh);
        saveTeams();
        EXPECT_EQ(readFile(path), c.nextSave);
    }
}

// Far more loading lines than the loader writes out at a time: all of them
// come out, in order, and nothing else.
TEST_F(SaveFileTest, LoadingLinesOfALargeFileAllComeOut) {
    std::string contents;
    // The 200 words are used up before the suffix rises, which gives 10000 distinct names. The
    // last one, i = 9999, has word 199 and suffix 49, hence "worm49" below. A suffix of 0 is not
    // printed, so the first line is plain "angle".
    for (int i = 0; i < 10000; ++i)
        contents += "0," + std::to_string(i % 200) + "," + std::to_string(i / 200) + ",-1,\n";
    writeFile(path, contents);
    const std::string lines = load();
    ASSERT_EQ(allTeams.size(), 10000u);
    // loadTeamsFromText parses the same text and returns its lines as one string, which serves as
    // the reference. It loads teams too, so the size from the file is checked first.
    EXPECT_EQ(lines, loadTeamsFromText(contents));
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 10000);
    EXPECT_EQ(lines.compare(0, 19, "loading line angle\n"), 0);
    const std::string last = "loading line worm49\n";
    EXPECT_EQ(lines.compare(lines.size() - last.size(), last.size(), last), 0);
}

// The task 99 lies past the catalogue. The team keeps its name and its place in the list, but its
// task in memory is -1, the value of a team with nothing left to do.
TEST_F(SaveFileTest, DamagedTeamCountsAsFinished) {
    writeFile(path, "0,2,0,99,\n");
    load();
    ASSERT_EQ(allTeams.size(), 1u);
    EXPECT_TRUE(allTeams[0].damaged);
    EXPECT_EQ(allTeams[0].taskIndex, -1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(positionOf("apple"), 0); // found, but finished: "not found" for the player
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(SaveFileTest, MissingFileGivesAnEmptyListQuietly) {
    // A leftover team shows that loading a missing file empties the list and does not merely leave
    // it alone.
    allTeams.push_back(Team{});
    testing::internal::CaptureStderr();
    EXPECT_EQ(load(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(allTeams.empty());
    createTeam(firstTaskFor(1));
    saveTeams();
    // The file did not exist, so the save creates it. The first free name is angle, word 0, and
    // firstTaskFor(1) gives task 17.
    EXPECT_EQ(readFile(path), "0,0,0,17,\n");
}

TEST_F(SaveFileTest, SavedTeamsLoadBackInOrder) {
    const int32_t choices[] = {1, 2, 3, 4, 0, 3};
    for (int32_t choice : choices) {
        createTeam(firstTaskFor(choice));
    }
    // Both edits are made to teams in the middle of the list. The finished task has to survive the
    // round trip; the counter of 5 is not saved and comes back as 1.
    allTeams[2].taskIndex = -1;
    allTeams[3].taskCounter = 5;
    // The copy is needed because load() replaces allTeams.
    const std::vector<Team> before = allTeams;
    saveTeams();
    load();
    ASSERT_EQ(allTeams.size(), before.size());
    for (size_t i = 0; i < before.size(); ++i) {
        EXPECT_EQ(allTeams[i].reserved, before[i].reserved);
        EXPECT_EQ(allTeams[i].codeName, before[i].codeName);
        EXPECT_EQ(allTeams[i].taskIndex, before[i].taskIndex);
        EXPECT_EQ(allTeams[i].taskCounter, 1);
    }
}

// A failed stat gives 0, so a missing file compares as different from an existing one.
ino_t inodeOf(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Each real save puts a new file in place, so the inode tells whether a save
// point rewrote the file.
TEST_F(SaveFileTest, UnchangedListLeavesTheFileAlone) {
    writeFile(path, "0,0,0,1,\n");
    load();
    const ino_t loaded = inodeOf(path);
    saveTeams();
    EXPECT_EQ(inodeOf(path), loaded) << "a file already in standard form is not rewritten";

    // Changing one task is enough to make the list differ from the file.
    allTeams[0].taskIndex = 2;
    saveTeams();
    const ino_t changed = inodeOf(path);
    EXPECT_NE(changed, loaded);
    saveTeams();
    EXPECT_EQ(inodeOf(path), changed);

    // Somebody else touched the file: the next save point writes it again.
    writeFile(path, "0,0,0,17,\n");
    // The list has not changed since the last save, yet the file has. The save point therefore has
    // to look at the file and not just at its own list.
    saveTeams();
    EXPECT_EQ(readFile(path), "0,0,0,2,\n");

    unlink(path.c_str());
    saveTeams();
    EXPECT_EQ(readFile(path), "0,0,0,2,\n");
}

// The list is unchanged after loading, but its text differs from the file by the carriage return,
// so the save goes ahead.
TEST_F(SaveFileTest, NonStandardFileIsRewrittenAtTheFirstSave) {
    writeFile(path, "0,0,0,1,\r\n");
    load();
    saveTeams();
    EXPECT_EQ(readFile(path), "0,0,0,1,\n");
}

// Renaming a new file onto the link itself would replace the link and leave the real file out of
// date. The save has to follow the link and replace the file it points to.
TEST_F(SaveFileTest, SymbolicLinkStaysAndItsFileIsReplaced) {
    const std::string real = dir + "/real.bin";
    writeFile(real, "0,0,0,1,\n");
    ASSERT_EQ(symlink(real.c_str(), path.c_str()), 0);
    load();
    allTeams[0].taskIndex = 3;
    saveTeams();
    EXPECT_TRUE(fs::is_symlink(path));
    EXPECT_EQ(readFile(real), "0,0,0,3,\n");
}

TEST_F(SaveFileTest, UnreadableFileIsMovedAsideNotOverwritten) {
    // A directory cannot be read as a file even by root, so this case needs no change of user.
    ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
    // The entry inside shows that the whole directory was moved as it stood, not deleted or made
    // anew.
    writeFile(path + "/inside", "keep me");
    testing::internal::CaptureStderr();
    EXPECT_EQ(load(), "");
    const std::string message = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(allTeams.empty());
    const auto aside = entriesStartingWith(dir, "savedat.bin.unreadable-");
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(readFile(aside[0] + "/inside"), "keep me");
    EXPECT_EQ(message, "tovaquill: cannot read " + path + " (Is a directory); moved it to " +
                           aside[0] + " and started with no teams\n");

    // Moving the directory away freed the path, so saving works normally again and has nothing to
    // report.
    createTeam(0);
    testing::internal::CaptureStderr();
    saveTeams();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(readFile(path), "0,0,0,0,\n");

    // Again in the same second: the earlier aside name is not reused.
    unlink(path.c_str());
    ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
    testing::internal::CaptureStderr();
    load();
    testing::internal::GetCapturedStderr();
    // A name built from the time alone could collide here, so both directories must still be
    // present.
    EXPECT_EQ(entriesStartingWith(dir, "savedat.bin.unreadable-").size(), 2u);
}

// A failing save says why once, keeps the list and tries again at the next
// save point; after a success in between it may speak again.
TEST_F(SaveFileTest, FailingSaveIsReportedOnceUntilASaveSucceeds) {
    createTeam(0);
    saveTeams();
    ASSERT_EQ(unlink(path.c_str()), 0);
    // A file cannot be renamed over a directory, so the save fails at its last step, after the new
    // text has been written. This holds for root as well.
    ASSERT_EQ(mkdir(path.c_str(), 0755), 0); // something in the way of the rename
    allTeams[0].taskIndex = 5;

    testing::internal::CaptureStderr();
    saveTeams();
    saveTeams();
    // The list changes between two failing saves, and that alone must not bring a second report.
    createTeam(0);
    saveTeams();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "tovaquill: cannot save teams to " + path + ": Is a directory\n");
    EXPECT_EQ(allTeams.size(), 2u);
    EXPECT_EQ(allTeams[0].taskIndex, 5);
    // A failure at the rename has to remove the temporary file, or failed saves would pile them up
    // in the directory.
    EXPECT_TRUE(entriesStartingWith(dir, "savedat.bin.tmp").empty()) << "temporary file left";

    ASSERT_EQ(rmdir(path.c_str()), 0);
    testing::internal::CaptureStderr();
    saveTeams();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // The saves that failed lost nothing: both the changed task and the team added meanwhile reach
    // the file now.
    EXPECT_EQ(readFile(path), "0,0,0,5,\n0,1,0,0,\n");

    ASSERT_EQ(unlink(path.c_str()), 0);
    ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
    testing::internal::CaptureStderr();
    // The list is the same as at the last good save, but the file is gone, so the save is tried
    // and fails. The success in between allows the message again.
    saveTeams();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "tovaquill: cannot save teams to " + path + ": Is a directory\n");
}

TEST_F(SaveFileTest, UnwritableDirectoryKeepsTheGameGoing) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to give up privileges";
    writeFile(path, "0,0,0,1,\n");
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0); // root's: others may read, not write
    std::string errors;
    const int status = runUnprivileged(
        [] {
            loadTeams();
            // Three saves fail, yet the list grows from one team to four. The new teams take words
            // 1, 2 and 3 in turn, so the last is {3, 0}. The three failures give one message.
            for (int i = 0; i < 3; ++i) {
                createTeam(firstTaskFor(3));
                saveTeams();
            }
            return allTeams.size() == 4 && allTeams[3].codeName == CodeName{3, 0};
        },
        errors);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(errors, "tovaquill: cannot save teams to " + path + ": Permission denied\n");
    EXPECT_EQ(readFile(path), "0,0,0,1,\n");
}

TEST_F(SaveFileTest, UnreadableFileIsMovedAsideForAnUnprivilegedGame) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to give up privileges";
    writeFile(path, "0,0,0,1,\n");
    ASSERT_EQ(chmod(path.c_str(), 0600), 0); // root's, unreadable for the game
    // Renaming a file needs write permission on its directory, not on the file. Owning the
    // directory therefore lets the game move aside a file it cannot read.
    ASSERT_EQ(chown(dir.c_str(), kNobody, kNobody), 0);
    std::string errors;
    const int status = runUnprivileged(
        [] {
            loadTeams();
            if (!allTeams.empty())
                return false;
            createTeam(0);
            saveTeams();
            return true;
        },
        errors);
    EXPECT_EQ(status, 0);
    const auto aside = entriesStartingWith(dir, "savedat.bin.unreadable-");
    ASSERT_EQ(aside.size(), 1u);
    // The test itself is still root, so it can read the file that was closed to the game.
    EXPECT_EQ(readFile(aside[0]), "0,0,0,1,\n");
    EXPECT_EQ(errors, "tovaquill: cannot read " + path + " (Permission denied); moved it to " +
                          aside[0] + " and started with no teams\n");
    EXPECT_EQ(readFile(path), "0,0,0,0,\n");
}

TEST_F(SaveFileTest, UnreadableFileThatCannotBeMovedIsNeverOverwritten) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to give up privileges";
    writeFile(path, "0,0,0,1,\n");
    ASSERT_EQ(chmod(path.c_str(), 0600), 0);
    // The directory stays with root, so the game can neither read the file nor rename it.
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
    std::string errors;
    const int status = runUnprivileged(
        [] {
            loadTeams();
            createTeam(0);
            // The load started with an empty list, so writing it out would destroy teams the game
            // has not seen. Both saves refuse, and only the first says so.
            saveTeams();
            saveTeams();
            return allTeams.size() == 1;
        },
        errors);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(readFile(path), "0,0,0,1,\n");
    EXPECT_EQ(errors, "tovaquill: cannot read " + path +
                          " (Permission denied) nor move it aside (Permission denied); started "
                          "with no teams and will not overwrite it\n"
                          "tovaquill: cannot save teams to " +
                          path +
                          ": the unreadable file there cannot be moved aside: Permission denied\n");
}

} // namespace
