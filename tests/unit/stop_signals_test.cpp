// A stop signal is taken between frames: nothing happens in the handler, and
// the next check saves the teams and ends the process by that signal.
#include "app/stop_signals.h"
#include "files.h"
#include "temp_dir.h"

#include "teams/save_file.h"
#include "teams/team_list.h"

#include <csignal>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The signal ends the process, so the test runs in a child of its own.
class StopSignals : public SaveDirTest, public testing::WithParamInterface<int> {};

TEST_P(StopSignals, SaveAndEndByTheSignalAtTheNextCheck) {
    const int signal = GetParam();
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        installStopSignals();
        stopIfRequested(); // nothing asked yet
        createTeam(0);     // a team welcomed, not yet saved
        raise(signal);
        if (!readFile(path).empty())
            _exit(2); // the handler must not save
        stopIfRequested();
        _exit(3); // not reached
    }
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), signal);
    EXPECT_FALSE(WCOREDUMP(status));
    EXPECT_EQ(readFile(path), "0,0,0,0,\n");
}

INSTANTIATE_TEST_SUITE_P(Signals, StopSignals, testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const testing::TestParamInfo<int>& info) -> std::string {
                             switch (info.param) {
                             case SIGTERM:
                                 return "SIGTERM";
                             case SIGINT:
                                 return "SIGINT";
                             default:
                                 return "SIGHUP";
                             }
                         });

} // namespace
