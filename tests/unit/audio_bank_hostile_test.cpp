// The audio bank against asset paths that hold something other than a usable
// file: each case runs in a child process, so that a loader that blocks (a
// named pipe) shows as a failure instead of a hung test run.
#include "app/audio_bank.h"
#include "files.h"
#include "temp_dir.h"

#include "app/dumb_api.h"
#include <allegro.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// The defaults are what a child that had to be killed reports: not finished, and no list of slots.
struct Outcome {
    bool finished = false;
    std::string emptySlots; // "s2 m14 ..." from the child
    std::string errors;     // its standard error
};

// Loads the bank in a child whose working directory is `dir`; what it found
// goes to files in `out`.
Outcome loadInChild(const fs::path& dir, const fs::path& out) {
    // The child changes directory before it opens these, so `out` has to be an absolute path, as a
    // TempDir's is.
    const fs::path report = out / "report.txt", errors = out / "stderr.txt";
    // Empties the stdio buffers before the fork; otherwise the child would inherit a copy of any
    // pending text and could write it a second time.
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        // Standard error is redirected before the loader runs, so that its complaints land in the
        // file. Exit status 2 leaves `finished` false in the parent.
        if (chdir(dir.c_str()) != 0 || !freopen(errors.c_str(), "w", stderr))
            _exit(2);
        // DUMB opens files by name through registered file functions, so this has to come before
        // the load.
        dumb_register_stdfiles();
        loadAudioBank();
        // This stream hides the parameter `out` from here on; the report path was built from the
        // parameter beforehand.
        std::ofstream out(report);
        for (int i = 0; i < kSampleSlots; ++i)
            if (!sampleSlots[i])
                out << "s" << i << " ";
        for (int i = 0; i < kModuleSlots; ++i)
            if (!moduleSlots[i])
                out << "m" << i << " ";
        // _exit runs no destructors and flushes no stdio, so the report is closed and standard
        // error flushed by hand.
        out.close();
        fflush(stderr);
        // _exit also skips the exit handlers inherited from the test program, such as the one
        // Allegro registered through atexit.
        _exit(0);
    }
    Outcome outcome;
    // A steady clock keeps the ten seconds true even when the system time is changed during the
    // run.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int status = 0;
    // With WNOHANG, waitpid returns 0 while the child still runs, so the loop polls about every 20
    // ms instead of blocking along with a stuck loader.
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            // Collects the killed child so that no zombie stays behind. The report is not read, as
            // the child may not have written it, but its standard error is kept for the failure
            // message.
            waitpid(pid, &status, 0);
            outcome.errors = readFile(errors);
            return outcome;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    outcome.finished = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    outcome.emptySlots = readFile(report);
    outcome.errors = readFile(errors);
    return outcome;
}

// A way to spoil an asset. `make` expects the path to be free, because a directory or a pipe
// cannot be created over an existing file; the test removes the shipped file first.
struct Spoil {
    const char* name;
    std::function<void(const fs::path&)> make; // replaces the file at the path
    const char* why;                           // expected on standard error
};

// Each `why` is looked for in the complaints about both a wave file and a module, so it has to be
// a piece of text that fits either.
const Spoil kSpoils[] = {
    {"directory", [](const fs::path& p) { fs::create_directory(p); }, "it is a directory"},
    {"named pipe", [](const fs::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0644), 0); },
     "it is a named pipe"},
    {"empty file", [](const fs::path& p) { std::ofstream(p, std::ios::binary); },
     "the file is empty"},
    {"random bytes",
     [](const fs::path& p) {
         // The bytes come from a formula, not a generator, so each run sees the same file: 13,
         // 151, 38 and so on, repeating after 251 bytes.
         std::ofstream out(p, std::ios::binary);
         for (int i = 0; i < 3000; ++i)
             out.put(static_cast<char>((i * 7919 + 13) % 251));
     },
     "the game can read"},
};

void PrintTo(const Spoil& spoil, std::ostream* os) {
    *os << spoil.name;
}

class AudioBankHostile : public testing::TestWithParam<Spoil> {
  protected:
    void SetUp() override {
        // With an empty path the copies below would go to wav and xm in the current directory, so
        // set-up stops here.
        ASSERT_FALSE(temp.path.empty());
        // Without options, fs::copy takes the files directly inside a directory but not its
        // subdirectories.
        fs::copy(fs::path(TOVAQUILL_DATA_DIR) / "wav", dir / "wav");
        fs::copy(fs::path(TOVAQUILL_DATA_DIR) / "xm", dir / "xm");
    }
    TempDir temp{"tovaquill-audio-hostile"};
    const fs::path& dir = temp.path;
};

// TEST_F on a parameterised fixture runs once and must not call GetParam(). The child loads from
// the shipped directory while its report goes to the temporary one, so nothing is written among
// the assets.
TEST_F(AudioBankHostile, ShippedAssetsLoadSilently) {
    const Outcome outcome = loadInChild(TOVAQUILL_DATA_DIR, dir);
    ASSERT_TRUE(outcome.finished);
    EXPECT_EQ(outcome.emptySlots, "s10 ");
    EXPECT_EQ(outcome.errors, "");
}

TEST_P(AudioBankHostile, LeavesTheSlotEmptyAndSaysWhy) {
    const Spoil& spoil = GetParam();
    // One sample and one module, so that both kinds of loader meet the spoiled file: slots s9 and
    // m14.
    for (const char* file : {"wav/laser.wav", "xm/VELKTONtitle.xm"}) {
        fs::remove(dir / file);
        spoil.make(dir / file);
    }
    fs::remove(dir / "wav/die.wav"); // missing: nothing to report

    const Outcome outcome = loadInChild(dir, dir);

    ASSERT_TRUE(outcome.finished) << "loading did not finish; standard error: " << outcome.errors;
    // s2 is the removed die.wav, s9 and m14 are the spoiled files, and s10 is empty with the
    // shipped assets too. The child lists samples before modules, in ascending order, with a space
    // after each.
    EXPECT_EQ(outcome.emptySlots, "s2 s9 s10 m14 ");
    for (const char* file : {"wav/laser.wav", "xm/VELKTONtitle.xm"}) {
        const std::string line = std::string("tovaquill: cannot use ") + file + " (";
        const size_t at = outcome.errors.find(line);
        ASSERT_NE(at, std::string::npos) << outcome.errors;
        // The search for the reason starts at this file's own line, so an earlier complaint cannot
        // satisfy it.
        EXPECT_NE(outcome.errors.find(spoil.why, at), std::string::npos) << outcome.errors;
    }
    EXPECT_EQ(outcome.errors.find("die.wav"), std::string::npos) << outcome.errors;
    // One line for each spoiled file and no more: neither the missing file nor slot 10 is worth a
    // message.
    EXPECT_EQ(std::count(outcome.errors.begin(), outcome.errors.end(), '\n'), 2) << outcome.errors;
}

INSTANTIATE_TEST_SUITE_P(Spoils, AudioBankHostile, testing::ValuesIn(kSpoils),
                         [](const testing::TestParamInfo<Spoil>& info) {
                             std::string name = info.param.name;
                             // gtest allows letters, digits and underscores in these names, so
                             // "named pipe" becomes "named_pipe". The cast is there because
                             // isalnum is undefined for negative values.
                             for (char& c : name)
                                 if (!isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return name;
                         });

} // namespace
