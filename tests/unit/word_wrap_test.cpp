// The word-wrap primitive, checked by its line count and by the pixels it
// leaves: glyphs in the given colour on opaque black cells, lines 10 pixels
// apart.
#include "fake_platform.h"
#include "frame/canvas.h"
#include "picture.h"

#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <vector>

namespace {

struct WrapCase {
    const char* name;
    std::string text;
    unsigned width;
    std::vector<std::string> lines; // what each line shows; "" for a line left blank
};

const WrapCase kCases[] = {
    {"EmptyTextIsOneBlackCell", "", 18, {" "}},
    {"ShortTextKeepsTheAppendedSpace", "Hug.", 18, {"Hug. "}},
    {"TextExactlyTheWidthDropsTheAppendedSpace", "Hug.", 4, {"Hug."}},
    {"BreaksAtTheLastSpaceThatFits",
     "Did you both shake hands?",
     18,
     {"Did you both shake", "hands? "}},
    {"LastWordEndingAFullLine", "abcd efgh", 4, {"abcd", "efgh"}},
    {"LongWordIsCutIntoWidthPieces", "abcdefghij", 4, {"abcd", "efgh", "ij "}},
    {"WidthOne", "ab", 1, {"a", "b"}},
    {"NewlineEndsALineAndIsNotDrawn", "ab\ncd", 18, {"ab", "cd "}},
    // A newline that starts a piece must not show as a glyph either.
    {"DoubleNewlineShowsNoNewlineGlyph", "ab\n\ncd", 18, {"ab", "cd "}},
    {"TripleNewlineLeavesOneBlankLine", "ab\n\n\ncd", 18, {"ab", "", "cd "}},
    {"LeadingNewlineShowsNoGlyph", "\nab", 18, {"ab "}},
    {"LeadingSpaceIsKept", " a", 18, {" a "}},
    {"CatalogueLengthSentence",
     "Improvise a piece of music together right now for several minutes.",
     18,
     {"Improvise a piece", "of music together", "right now for", "several minutes. "}},
};

// No colour of the game's own, so that only the given one can draw it.
int ink() {
    return makecol(200, 50, 150);
}

void PrintTo(const WrapCase& c, std::ostream* out) {
    *out << c.name;
}

class WordWrap : public testing::TestWithParam<WrapCase> {
  protected:
    void SetUp() override {
        resetWorld();
        // Not black, so that the opaque black cells show.
        clearCanvas(makecol(0, 0, 200));
    }
};

TEST_P(WordWrap, ReturnsItsLinesAndDrawsThemInTheGivenColourOnBlack) {
    const WrapCase& c = GetParam();
    EXPECT_EQ(wordWrap(c.text, 10, 50, c.width, ink()), static_cast<int>(c.lines.size()));
    std::vector<ExpectedText> expected;
    for (size_t i = 0; i < c.lines.size(); ++i)
        if (!c.lines[i].empty())
            expected.push_back(
                {c.lines[i], 10, 50 + 10 * static_cast<int>(i), ink(), makecol(0, 0, 0)});
    EXPECT_TRUE(canvasShows(makecol(0, 0, 200), expected));
}

INSTANTIATE_TEST_SUITE_P(Cases, WordWrap, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<WrapCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(WordWrapWidthZero, DrawsNothingAndReturnsZero) {
    resetWorld();
    EXPECT_EQ(wordWrap("Hug.", 10, 50, 0, ink()), 0);
    EXPECT_EQ(pixelsNot(makecol(0, 0, 0)), 0);
}

TEST(WordWrapPosition, FirstLineStartsAtTheGivenCorner) {
    resetWorld();
    clearCanvas(makecol(0, 0, 200));
    EXPECT_EQ(wordWrap("Did you both shake hands?", 3, 7, 18, ink()), 2);
    EXPECT_TRUE(
        canvasShows(makecol(0, 0, 200), {{"Did you both shake", 3, 7, ink(), makecol(0, 0, 0)},
                                         {"hands? ", 3, 17, ink(), makecol(0, 0, 0)}}));
}

} // namespace
