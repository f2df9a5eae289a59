// The kiosk's journal of confirmed moves: which lines are entries, damaged
// lines moved aside at start-up without losing the entries beside them, and
// removal that keeps every other line.
#include "teams/advance_journal.h"

#include "files.h"
#include "temp_dir.h"

#include <csignal>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

void write(const std::string& path, const std::string& text) {
    std::ofstream(path) << text;
}

struct LineCase {
    const char* line;
    bool entry;
};

TEST(AdvanceJournal, OnlyLinesTheGameCouldHaveWrittenAreEntries) {
    const LineCase cases[] = {
        // As this version writes them: with the kiosk that made each.
        {"move 4294967297 0b1c-9f 0123456789abcdef0123456789abcdef 1765000000 13 14 apple7", true},
        {"welcome 9 0b1c-9f 0123456789abcdef0123456789abcdef 1765000000 5 arch3", true},
        {"move 4 0b1c-9f 0123456789ABCDEF0123456789abcdef 1765000000 13 14 apple7", false},
        {"move 4 0b1c-9f 0123456789abcdef 1765000000 13 14 apple7", false}, // no identity
        {"welcome 9 0b1c-9f 0123456789abcdef0123456789abcdef 1765000000 5", false},
        // As older versions wrote them.
        {"move 4294967297 0b1c-9f 1765000000 13 14 apple7", true},
        {"move 3 0b1c-9f 0 28 -1 ant12", true}, // the chain finished
        {"welcome 9 0b1c-9f 1765000000 5 arch3", true},
        {"advance 7 13 14 apple7", true}, // left by an older kiosk
        {"advance 1 0 23 angle", true},
        {"advance 3 28 -1 ant12", true},
        {"move 0 0b1c-9f 1765000000 13 14 apple7", false}, // no number
        {"move 4 0B1C 1765000000 13 14 apple7", false},    // no event of a database
        {"move 4 0b1c/9f 1765000000 13 14 apple7", false}, // no event of a database
        {"move 4 0b1c -1 13 14 apple7", false},            // before the epoch
        {"move 4 0b1c 1765000000 -1 14 apple7", false},    // from no task
        {"move 4 0b1c 1765000000 13 29 apple7", false},    // to no task
        {"welcome 4 0b1c 1765000000 -1 arch3", false},     // at no task
        {"welcome 4 0b1c 1765000000 5 arch3 x", false},    // more than an entry
        {"advance 0 13 14 apple7", false},                 // no team
        {"advance -4 13 14 apple7", false},                // no team
        {"advance 7 13 -2 apple7", false},                 // to no task
        {"advance 7 13 14 apple07", false},                // not how the game spells a name
        {"advance 7 13 14 zebra", false},                  // no code word
        {"advance 7 13 14", false},
        {"advance 7 13 14 apple7\r", false},
        {"move 4 0b1c 1765000000 13 14", false},
        {"", false},
    };
    for (const LineCase& c : cases) {
        JournalEntry entry;
        EXPECT_EQ(parseJournalLine(c.line, entry), c.entry) << c.line;
        if (c.entry) {
            EXPECT_EQ(journalLine(entry), std::string(c.line) + "\n") << "written back as read";
        }
    }
}

class JournalFile : public testing::Test {
  protected:
    TempDir dir;
    std::string path = (dir.path / "teams-journal").string();
    static JournalEntry entry(int64_t id, int32_t from, int32_t to) {
        JournalEntry e;
        e.kind = EntryKind::Legacy;
        e.teamId = id;
        e.fromTask = from;
        e.toTask = to;
        e.name = CodeName{2, 7}; // apple7
        return e;
    }
    static JournalEntry move(uint64_t seq, int32_t from, int32_t to) {
        JournalEntry e;
        e.seq = seq;
        e.event = "e1";
        e.when = 5;
        e.fromTask = from;
        e.toTask = to;
        e.name = CodeName{2, 7}; // apple7
        return e;
    }
};

TEST_F(JournalFile, DamagedLinesGoAsideAndTheEntriesStay) {
    write(path, "advance 1 13 14 apple7\nadvance 1 1\x01\xff\nadvance 2 14 15 apple7\njunk\n");
    testing::internal::CaptureStderr();
    const std::vector<JournalEntry> entries = openJournal(path);
    const std::string said = testing::internal::GetCapturedStderr();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0], entry(1, 13, 14));
    EXPECT_EQ(entries[1], entry(2, 14, 15));
    EXPECT_EQ(readFile(path), "advance 1 13 14 apple7\nadvance 2 14 15 apple7\n");
    EXPECT_EQ(readFile(path + ".damaged"), "advance 1 1\x01\xff\njunk\n");
    EXPECT_EQ(said, "tovaquill: 2 damaged line(s) of the journal " + path + " moved to " + path +
                        ".damaged; the other entries are written as usual\n");

    write(path, "more junk\n"); // a later start adds to what was set aside
    testing::internal::CaptureStderr();
    EXPECT_TRUE(openJournal(path).empty());
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(readFile(path + ".damaged"), "advance 1 1\x01\xff\njunk\nmore junk\n");
    EXPECT_EQ(readFile(path), "");
}

TEST_F(JournalFile, NoJournalIsAnEmptyOneAndSaysNothing) {
    testing::internal::CaptureStderr();
    EXPECT_TRUE(openJournal(path).empty());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(readJournal(path).unreadable);
}

TEST_F(JournalFile, RemovingEntriesKeepsEveryOtherLine) {
    std::string reason;
    for (const JournalEntry& e : {move(1, 13, 14), entry(2, 20, 21), move(3, 14, 15)})
        ASSERT_TRUE(appendToJournal(path, e, reason)) << reason;
    ASSERT_TRUE(removeFromJournal(path, {entry(2, 20, 21)}, reason)) << reason;
    EXPECT_EQ(readFile(path), "move 1 e1 5 13 14 apple7\nmove 3 e1 5 14 15 apple7\n");
    ASSERT_TRUE(removeFromJournal(path, {move(9, 1, 2)}, reason)) << "not there: nothing to do";
    ASSERT_TRUE(removeFromJournal(path, {move(1, 13, 14), move(3, 14, 15)}, reason)) << reason;
    EXPECT_EQ(readFile(path), "");
    ASSERT_TRUE(appendToJournal(path, entry(3, 5, 6), reason)) << reason;
    EXPECT_EQ(readFile(path), "advance 3 5 6 apple7\n") << "appended after the emptying";
}

TEST_F(JournalFile, ARemovalKeepsDamagedLinesItFinds) {
    write(path, "advance 1 13 14 apple7\nhalf a li");
    std::string reason;
    ASSERT_TRUE(removeFromJournal(path, {entry(1, 13, 14)}, reason)) << reason;
    EXPECT_EQ(readFile(path), "half a li\n");
}

// A disk that takes part of a line and then no more (a file size limit
// stands in for a full disk): the part is taken back, so the next entry
// starts a line of its own.
TEST_F(JournalFile, AFailedAppendLeavesNoPartOfItsLine) {
    std::string reason;
    ASSERT_TRUE(appendToJournal(path, move(1, 13, 14), reason)) << reason;
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        signal(SIGXFSZ, SIG_IGN);
        const rlim_t size = static_cast<rlim_t>(readFile(path).size() + 10);
        const rlimit limit{size, size};
        setrlimit(RLIMIT_FSIZE, &limit);
        std::string why;
        _exit(appendToJournal(path, move(2, 14, 15), why) ? 1 : 0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the append did not fail";
    EXPECT_EQ(readFile(path), "move 1 e1 5 13 14 apple7\n");
    ASSERT_TRUE(appendToJournal(path, move(3, 14, 15), reason)) << reason;
    ASSERT_EQ(readJournal(path).entries.size(), 2u);
    EXPECT_TRUE(readJournal(path).damaged.empty());
}

} // namespace
