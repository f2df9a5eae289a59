// A save killed at any moment must leave a file that loads and holds either
// the list before that save or the list after it.
#include "files.h"
#include "teams/save_file.h"
#include "temp_dir.h"

#include "fake_platform.h"

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <random>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Names stay distinct because the suffix goes up by one after each full round of words. The task
// runs from -1 to 28: with shift 0 team 0 gets -1, with shift 7 it gets 6, so the two lists differ
// in their tasks as well as their length.
std::vector<Team> bigList(int32_t count, int32_t taskShift) {
    std::vector<Team> teams(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) {
        teams[i].reserved = 0;
        teams[i].codeName = CodeName{i % kCodeWordCount, i / kCodeWordCount};
        teams[i].taskIndex = (i + taskShift) % 30 - 1;
    }
    return teams;
}

class SaveCrash : public SaveDirTest {};

TEST_F(SaveCrash, KilledSaveLeavesTheOldOrTheNewList) {
    const std::vector<Team> listA = bigList(30000, 0), listB = bigList(30001, 7);
    allTeams = listA;
    // teamsFileText renders whatever allTeams holds, so each list is put there before its text is
    // taken.
    const std::string textA = teamsFileText();
    allTeams = listB;
    const std::string textB = teamsFileText();
    // With list B on disk, a child killed before its first save finishes still leaves a known
    // list.
    saveTeams();

    std::mt19937 rng(99);
    int seenA = 0, seenB = 0;
    for (int kill = 0; kill < 15; ++kill) {
        // Output still buffered at the fork would exist in both processes and could be printed
        // twice.
        fflush(nullptr);
        const pid_t pid = fork();
        if (pid == 0) {
            for (int i = 0;; ++i) {
                // Alternating the lists makes each save differ from the one before it, so it
                // cannot be skipped as unchanged.
                allTeams = i % 2 == 0 ? listA : listB;
                saveTeams();
            }
        }
        ASSERT_GT(pid, 0);
        // The wait is between 2000 and 41999 microseconds, so the kills land at different points
        // of the saving loop.
        usleep(2000 + rng() % 40000);
        ::kill(pid, SIGKILL);
        // Waiting makes sure the child is gone before the file is read, and leaves no zombie
        // behind.
        waitpid(pid, nullptr, 0);

        const std::string contents = readFile(path);
        const bool isA = contents == textA, isB = contents == textB;
        ASSERT_TRUE(isA || isB) << "after kill " << kill << " the file holds " << contents.size()
                                << " bytes of neither list";
        seenA += isA;
        seenB += isB;
        loadTeamsFromText(contents);
        ASSERT_EQ(allTeams.size(), isA ? listA.size() : listB.size());
    }
    // Which list survives depends on timing, so the counts are recorded and not asserted.
    RecordProperty("old_list_seen", seenA);
    RecordProperty("new_list_seen", seenB);
}

} // namespace
