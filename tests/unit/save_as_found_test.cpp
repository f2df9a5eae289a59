// A save file the game would not write back byte for byte is kept as found
// before the first save rewrites it; one in standard form is not.
#include "files.h"
#include "teams/save_file.h"
#include "temp_dir.h"
#include "unprivileged.h"

#include "fake_platform.h"

#include <fcntl.h>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// The fixture replays the start-up order: load, then keepFileAsFound, then a change and a save.
// The copy must exist before saveTeams runs, because that save replaces the bytes the copy is
// meant to hold.
class SaveAsFound : public SaveDirTest {
  protected:
    // Start-up's load, then a new team and a save point; returns what went
    // to standard error.
    std::string loadAndSaveANewTeam() {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        loadTeams();
        keepFileAsFound();
        // A new team makes the list differ from the file, so even a file in standard form has to
        // be rewritten by the save that follows.
        createTeam(0);
        saveTeams();
        testing::internal::GetCapturedStdout();
        return testing::internal::GetCapturedStderr();
    }

    std::vector<std::string> copies() const {
        return entriesStartingWith(dir, "savedat.bin.as-found-");
    }
};

struct FoundCase {
    const char* name;
    std::string contents;
    bool kept; // a copy is expected
};

// A missing line end on the last line does not count as a change, nor does a damaged line, since
// its text is written back unaltered. The NUL case passes its length, 9 bytes for the first line
// and 5 after it, because a plain C string would end at the first NUL.
const FoundCase kCases[] = {
    {"standard form", "0,0,0,1,\n0,1,0,-1,\n", false},
    {"no line end at the end", "0,0,0,1,\n0,1,0,-1,", false},
    {"damaged line, written back as read", "0,2,0,99,\n", false},
    {"empty", "", false},
    {"carriage returns", "0,0,0,1,\r\n", true},
    {"no final comma", "0,2,0,17\n", true},
    {"text after the fourth comma", "0,2,0,17,5,6,\n", true},
    {"not a number", "0,x,0,17,\n", true},
    {"leading zero", "0,02,0,17,\n", true},
    {"empty line", "0,0,0,1,\n\n", true},
    {"no commas at all", "hello\n", true},
    {"NUL bytes", std::string("0,0,0,1,\n\0\0\xff\n\0", 14), true},
};

TEST_F(SaveAsFound, KeepsTheFileWhenASaveWouldChangeItsLines) {
    for (const FoundCase& c : kCases) {
        SCOPED_TRACE(c.name);
        // The cases share one directory, so a copy left by the previous case would be counted for
        // this one.
        for (const std::string& copy : copies())
            unlink(copy.c_str());
        writeFile(path, c.contents);

        const std::string errors = loadAndSaveANewTeam();

        const std::vector<std::string> kept = copies();
        if (!c.kept) {
            EXPECT_TRUE(kept.empty());
            EXPECT_EQ(errors, "");
            continue;
        }
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_EQ(readFile(kept[0]), c.contents);
        EXPECT_EQ(errors, "tovaquill: " + path +
                              " has lines the game does not write back as they are (damaged, or "
                              "written some other way); kept the file as found in " +
                              kept[0] + "\n");
        EXPECT_NE(readFile(path), c.contents) << "the save did not happen";

        // Further saves, and the next start on the rewritten file, keep
        // nothing more.
        createTeam(0);
        saveTeams();
        // The file is in standard form by now, so a second start finds nothing to keep and prints
        // nothing.
        EXPECT_EQ(loadAndSaveANewTeam(), "");
        EXPECT_EQ(copies().size(), 1u);
    }
}

TEST_F(SaveAsFound, FileReplacedSinceLoadingNeedsNoCopy) {
    writeFile(path, "0,0,0,1,\r\n");
    testing::internal::CaptureStdout();
    loadTeams();
    testing::internal::GetCapturedStdout();
    unlink(path.c_str());
    // The loaded file ended its line in a carriage return and would have earned a copy. Unlinking
    // it first makes the replacement a separate file rather than new contents in the old one.
    writeFile(path, "0,5,0,1,\n");
    keepFileAsFound();
    EXPECT_TRUE(copies().empty()) << "only the file the game read is its to keep";
}

// While no copy can be made, saves leave the file as it was, with one report;
// once one can, the copy comes first and then the save.
TEST_F(SaveAsFound, NoCopyNoSave) {
    writeFile(path, "0,2,0,17\n");
    // Root is not held back by permission bits, so the game part runs as kNobody. That user must
    // own the directory to change its mode further down.
    if (geteuid() == 0) {
        ASSERT_EQ(chown(dir.c_str(), kNobody, kNobody), 0);
        ASSERT_EQ(chown(path.c_str(), kNobody, kNobody), 0);
    }
    const std::string dirPath = dir, filePath = path;
    std::string errors;
    const int status = runUnprivileged(
        [&] {
            // Without write permission on the directory no new file can be created in it, so
            // making the copy fails with "Permission denied".
            if (chmod(dirPath.c_str(), 0555) != 0)
                return false;
            loadTeams();
            keepFileAsFound();
            createTeam(0);
            saveTeams();
            saveTeams();
            // This is read before the directory is opened up again, because the next save is
            // expected to rewrite the file.
            const bool untouched = readFile(filePath) == "0,2,0,17\n";
            if (chmod(dirPath.c_str(), 0755) != 0)
                return false;
            saveTeams();
            return untouched;
        },
        errors);
    ASSERT_EQ(status, 0) << errors;
    const std::string refused = "tovaquill: cannot save teams to " + path +
                                ": cannot first keep a copy of the file as found (Permission "
                                "denied), and saving would lose some of its lines\n";
    // The refusal must come first and the rest must equal the single "kept" message, so a second
    // refusal from the repeated save would fail the comparison below.
    ASSERT_EQ(errors.compare(0, refused.size(), refused), 0) << errors;
    ASSERT_EQ(copies().size(), 1u);
    EXPECT_EQ(errors.substr(refused.size()),
              "tovaquill: " + path +
                  " has lines the game does not write back as they are (damaged, or written some "
                  "other way); kept the file as found in " +
                  copies()[0] + "\n");
    EXPECT_EQ(readFile(copies()[0]), "0,2,0,17\n");
    // The fourth field had no closing comma, so 17 was not taken and the task became -1. This is
    // the loss that the copy guards against; the second line is the team made by createTeam(0).
    EXPECT_EQ(readFile(path), "0,2,0,-1,\n0,0,0,0,\n");
}

} // namespace
