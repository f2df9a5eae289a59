/*
 * Checks the table of code words and the two functions that turn a name such as apple2 into a word
 * index and a suffix and back. The table tests pin the order, the spelling and the prefix pairs
 * that parsing has to cope with. The parse and format cases then take typed and stored input one
 * by one, and the last test sends each word of the table through both functions.
 */
#include "teams/code_words.h"

#include <climits>
#include <cstring>
#include <gtest/gtest.h>
#include <set>
#include <string>

namespace {

// The save file stores word indices, and parsing relies on the order: a table
// slip would silently rename teams or make names untypable.
TEST(CodeWords, VocabularyIsSortedDistinctAndTypable) {
    std::set<std::string> seen;
    for (int i = 0; i < kCodeWordCount; ++i) {
        const std::string word = CodeWords[i];
        SCOPED_TRACE(word);
        EXPECT_GE(word.size(), 3u);
        EXPECT_LE(word.size(), 8u);
        for (char c : word)
            EXPECT_TRUE(c >= 'a' && c <= 'z') << "entry " << i << " cannot be typed back";
        if (i > 0) {
            EXPECT_LT(std::string(CodeWords[i - 1]), word) << "entry " << i << " out of order";
        }
        EXPECT_TRUE(seen.insert(word).second);
    }
    // Order alone would still hold if one word were added and another dropped, so three fixed
    // places show whether indices have shifted.
    EXPECT_STREQ(CodeWords[0], "angle");
    EXPECT_STREQ(CodeWords[134], "plough");
    EXPECT_STREQ(CodeWords[199], "worm");
}

TEST(CodeWords, OnlyTheThreeKnownWordsArePrefixesOfOthers) {
    std::set<std::pair<int, int>> prefixes;
    for (int i = 0; i < kCodeWordCount; ++i) {
        for (int j = 0; j < kCodeWordCount; ++j) {
            // Comparing only as many characters as word i has makes the pair (i, j) mean that word
            // i begins word j. i != j leaves out the match of a word with itself.
            if (i != j && std::strncmp(CodeWords[i], CodeWords[j], strlen(CodeWords[i])) == 0)
                prefixes.insert({i, j});
        }
    }
    // arm and army, pen and pencil, pot and potato. The shorter word sorts first, so a parser that
    // settled for the first match would read army as arm followed by a stray y.
    const std::set<std::pair<int, int>> expected = {{4, 5}, {126, 127}, {136, 137}};
    EXPECT_EQ(prefixes, expected);
}

struct ParseCase {
    const char* text;
    bool found;
    int32_t wordIndex;
    int32_t suffix;
};

TEST(CodeWords, ParseCodeName) {
    const ParseCase cases[] = {
        {"apple", true, 2, 0},
        {"apple2", true, 2, 2},
        {"apple02", true, 2, 2},
        {"apple2x", true, 2, 2},
        {"apple0", false, 0, 0},
        {"apple00", false, 0, 0},
        {"applex", false, 0, 0},
        {"2apple", false, 0, 0},
        {"", false, 0, 0},
        {"Apple", false, 0, 0},
        {"appl", false, 0, 0},
        {"apple-3", true, 2, -3},
        {"apple+4", true, 2, 4},
        {"apple 5", true, 2, 5}, // atoi skips leading blanks
        {"arm", true, 4, 0},
        {"arm3", true, 4, 3},
        {"army", true, 5, 0},
        {"army3", true, 5, 3},
        {"army12", true, 5, 12},
        {"armyx", false, 0, 0},
        {"pen", true, 126, 0},
        {"pen7", true, 126, 7},
        {"pencil", true, 127, 0},
        {"pencil9", true, 127, 9},
        {"pot", true, 136, 0},
        {"potato", true, 137, 0},
        {"potato3", true, 137, 3},
        {"plough", true, 134, 0},
        {"plough/plow", false, 0, 0},
        {"worm", true, 199, 0},
        {"angle1", true, 0, 1},
        // Past the 32-bit range a typed number saturates instead of wrapping.
        {"apple2147483647", true, 2, INT32_MAX},
        {"apple2147483648", true, 2, INT32_MAX},
        {"ant99999999999999", true, 1, INT32_MAX},
        {"apple-2147483648", true, 2, INT32_MIN},
        {"apple-99999999999", true, 2, INT32_MIN},
        {"apple4294967296", true, 2, INT32_MAX}, // 2^32 would wrap to 0
        {kDamagedName, false, 0, 0},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.text);
        // -7 is no expected value, so a parse that reports success without filling both fields
        // fails the comparisons below.
        CodeName name{-7, -7};
        const bool found = parseCodeName(c.text, name);
        EXPECT_EQ(found, c.found);
        if (found && c.found) {
            EXPECT_EQ(name.wordIndex, c.wordIndex);
            EXPECT_EQ(name.suffix, c.suffix);
        }
    }
}

TEST(CodeWords, ParseStopsAtAnEmbeddedNul) {
    CodeName name;
    // Seven characters: apple, a NUL and a 5. The literal is split so that \0 and 5 are not read
    // as the single octal escape \05. apple alone would parse, so the text behind the NUL must not
    // be dropped unnoticed.
    EXPECT_FALSE(parseCodeName(std::string("apple\0"
                                           "5",
                                           7),
                               name));
}

struct FormatCase {
    int32_t wordIndex;
    int32_t suffix;
    const char* text;
};

TEST(CodeWords, FormatCodeName) {
    // Suffix 0 prints nothing, so {2, 0} gives apple, and a negative one brings its own minus
    // sign. 199 is the last valid index and 200 the first that yields the damaged name.
    const FormatCase cases[] = {
        {0, 0, "angle"},
        {0, 1, "angle1"},
        {0, -1, "angle-1"},
        {2, 0, "apple"},
        {5, 12, "army12"},
        {199, INT32_MAX, "worm2147483647"},
        {199, INT32_MIN, "worm-2147483648"},
        // Only a damaged save file supplies these; the table is never read.
        {-1, 0, kDamagedName},
        {200, 3, kDamagedName},
        {INT32_MAX, 0, kDamagedName},
        {INT32_MIN, 0, kDamagedName},
    };
    for (const FormatCase& c : cases) {
        EXPECT_EQ(formatCodeName(CodeName{c.wordIndex, c.suffix}), c.text)
            << c.wordIndex << "/" << c.suffix;
    }
}

TEST(CodeWords, EveryNameTheGameMakesParsesBack) {
    const int32_t suffixes[] = {0,   1,   2,    9,     10,        11,       99,
                                100, 101, 1000, 65536, 123456789, INT32_MAX};
    for (int32_t word = 0; word < kCodeWordCount; ++word) {
        for (int32_t suffix : suffixes) {
            const CodeName name{word, suffix};
            const std::string text = formatCodeName(name);
            // No word has index -1, so a parse that leaves the output alone cannot pass for equal.
            CodeName parsed{-1, -1};
            ASSERT_TRUE(parseCodeName(text, parsed)) << text;
            EXPECT_EQ(parsed, name) << text;
        }
    }
}

} // namespace
