// The kiosk's journal of confirmed moves: which lines are entries, damaged
// lines moved aside at start-up without losing the entries beside them, and
// removal that keeps every other line.
#include "teams/advance_journal.h"

#include "temp_dir.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string textOf(const std::string& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

void write(const std::string& path, const std::string& text) {
    std::ofstream(path) << text;
}

struct LineCase {
    const char* line;
    bool entry;
};

TEST(AdvanceJournal, OnlyLinesTheGameCouldHaveWrittenAreEntries) {
    const LineCase cases[] = {
        {"advance 7 13 14 apple7", true},    {"advance 1 0 23 angle", true},
        {"advance 3 28 -1 ant12", true},     // the chain finished
        {"advance 0 13 14 apple7", false},   // no team
        {"advance -4 13 14 apple7", false},  // no team
        {"advance 7 -1 14 apple7", false},   // from no task
        {"advance 7 13 -2 apple7", false},   // to no task
        {"advance 7 13 14 apple07", false},  // not how the game spells a name
        {"advance 7 13 14 zebra", false},    // no code word
        {"advance 7 13 14 apple7 x", false}, // more than an entry
        {"advance 7 13 14", false},          {"advance 7 13 14 apple7\r", false},
        {"move 7 13 14 apple7", false},      {"", false},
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
        e.teamId = id;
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
    EXPECT_EQ(textOf(path), "advance 1 13 14 apple7\nadvance 2 14 15 apple7\n");
    EXPECT_EQ(textOf(path + ".damaged"), "advance 1 1\x01\xff\njunk\n");
    EXPECT_EQ(said, "tovaquill: 2 damaged line(s) of the journal " + path + " moved to " + path +
                        ".damaged; the other entries are written as usual\n");

    write(path, "more junk\n"); // a later start adds to what was set aside
    testing::internal::CaptureStderr();
    EXPECT_TRUE(openJournal(path).empty());
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(textOf(path + ".damaged"), "advance 1 1\x01\xff\njunk\nmore junk\n");
    EXPECT_EQ(textOf(path), "");
}

TEST_F(JournalFile, NoJournalIsAnEmptyOneAndSaysNothing) {
    testing::internal::CaptureStderr();
    EXPECT_TRUE(openJournal(path).empty());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(readJournal(path).unreadable);
}

TEST_F(JournalFile, RemovingAnEntryKeepsEveryOtherLine) {
    std::string reason;
    for (const JournalEntry& e : {entry(1, 13, 14), entry(2, 20, 21), entry(1, 14, 15)})
        ASSERT_TRUE(appendToJournal(path, e, reason)) << reason;
    ASSERT_TRUE(removeFromJournal(path, entry(2, 20, 21), reason)) << reason;
    EXPECT_EQ(textOf(path), "advance 1 13 14 apple7\nadvance 1 14 15 apple7\n");
    ASSERT_TRUE(removeFromJournal(path, entry(9, 1, 2), reason)) << "not there: nothing to do";
    ASSERT_TRUE(removeFromJournal(path, entry(1, 13, 14), reason)) << reason;
    ASSERT_TRUE(removeFromJournal(path, entry(1, 14, 15), reason)) << reason;
    EXPECT_EQ(textOf(path), "");
    ASSERT_TRUE(appendToJournal(path, entry(3, 5, 6), reason)) << reason;
    EXPECT_EQ(textOf(path), "advance 3 5 6 apple7\n") << "appended after the emptying";
}

TEST_F(JournalFile, ARemovalKeepsDamagedLinesItFinds) {
    write(path, "advance 1 13 14 apple7\nhalf a li");
    std::string reason;
    ASSERT_TRUE(removeFromJournal(path, entry(1, 13, 14), reason)) << reason;
    EXPECT_EQ(textOf(path), "half a li\n");
}

} // namespace
