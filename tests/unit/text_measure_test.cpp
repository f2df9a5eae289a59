// The word wrap's lines and the font's characters, as the screens and the
// tasks-file checker both measure them.
#include "frame/canvas.h"
#include "frame/text_measure.h"

#include <allegro.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

struct WrapCase {
    const char* text;
    unsigned width;
    std::vector<std::string> lines;
    bool cut;
};

const WrapCase kWrapCases[] = {
    {"Drink each a glass of water.", 18, {"Drink each a glass", "of water. "}, false},
    {"Hug.", 18, {"Hug. "}, false},
    {"", 18, {" "}, false},
    {"exactly eighteen c", 18, {"exactly eighteen c"}, false},
    {"abcdefghijklmnopqrstuvwxyz", 18, {"abcdefghijklmnopqr", "stuvwxyz "}, true},
    {"one\ntwo", 18, {"one", "two "}, false},
    {"one\n\ntwo", 18, {"one", "two "}, false}, // a second newline breaks nothing
    {"a b", 0, {}, false},
    // Characters, not bytes: eighteen accented letters make one line, and a
    // long word is cut between characters, never inside one.
    {"\u00e9t\u00e9 \u00e0 S\u00e3o Jo\u00e3o \u00e7as",
     18,
     {"\u00e9t\u00e9 \u00e0 S\u00e3o Jo\u00e3o \u00e7as"},
     false},
    {"\u0142\u0142\u0142\u0142\u0142\u0142\u0142\u0142\u0142\u0142\u0142\u0142\u0142\u0142\u0142"
     "\u0142\u0142\u0142\u0142\u0142",
     18,
     {"\u0142\u0142\u0142\u0142\u0142\u0142\u0142\u0142\u0142\u0142\u0142\u0142\u0142\u0142\u0142"
      "\u0142\u0142\u0142",
      "\u0142\u0142 "},
     true},
};

TEST(TextMeasure, WrapLines) {
    for (const WrapCase& c : kWrapCases) {
        bool cut = !c.cut;
        EXPECT_EQ(wrapLines(c.text, c.width, &cut), c.lines) << c.text;
        EXPECT_EQ(cut, c.cut) << c.text;
    }
}

// wordWrap draws exactly the lines that wrapLines makes, 10 pixels apart.
TEST(TextMeasure, WordWrapDrawsTheMeasuredLines) {
    const std::string text = "Dan\u00e7a com a av\u00f3 da noiva durante uma can\u00e7\u00e3o.";
    const int black = makecol(0, 0, 0);
    const int grey = makecol(100, 100, 100);
    clear_to_color(canvasBitmap, makecol(0, 0, 100));
    const int used = wordWrap(text, 10, 50, 18, grey);
    const std::vector<std::string> lines = wrapLines(text, 18);
    ASSERT_EQ(used, static_cast<int>(lines.size()));
    BITMAP* expected = create_bitmap(kCanvasW, kCanvasH);
    clear_to_color(expected, makecol(0, 0, 100));
    for (size_t i = 0; i < lines.size(); ++i)
        textout_ex(expected, font, lines[i].c_str(), 10, 50 + 10 * static_cast<int>(i), grey,
                   black);
    int differ = 0;
    for (int y = 0; y < kCanvasH; ++y)
        for (int x = 0; x < kCanvasW; ++x)
            differ += getpixel(expected, x, y) != getpixel(canvasBitmap, x, y);
    destroy_bitmap(expected);
    EXPECT_EQ(differ, 0);
}

TEST(TextMeasure, CharacterCountAndDecoding) {
    EXPECT_EQ(characterCount("abc"), 3u);
    EXPECT_EQ(characterCount("\u00e9\u0151\u20ac"), 3u);
    EXPECT_EQ(characterCount("\xff\xc3"), 2u); // bytes of no valid UTF-8 count one each
    const std::string invalid[] = {"\xc3", "\xc0\x80", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\x80"};
    for (const std::string& bytes : invalid) {
        size_t at = 0;
        char32_t c = 0;
        EXPECT_FALSE(nextCodePoint(bytes, at, c)) << bytes;
        EXPECT_EQ(at, 1u);
    }
    size_t at = 0;
    char32_t c = 0;
    EXPECT_TRUE(nextCodePoint("\xf0\x9f\x99\x82", at, c));
    EXPECT_EQ(c, U'\U0001F642');
    EXPECT_EQ(at, 4u);
}

// fontDraws against the font itself: every character is drawn on a memory
// bitmap, and one the font lacks comes out as the '^' Allegro puts in its place.
TEST(TextMeasure, FontDrawsExactlyWhatTheBuiltInFontHas) {
    BITMAP* glyph = create_bitmap(8, 8);
    BITMAP* substitute = create_bitmap(8, 8);
    clear_to_color(substitute, 0);
    textout_ex(substitute, font, "^", 0, 0, makecol(255, 255, 255), 0);
    std::vector<char32_t> wrong;
    const auto probe = [&](char32_t c) {
        char text[8];
        usetc(text + usetc(text, static_cast<int>(c)), 0);
        clear_to_color(glyph, 0);
        textout_ex(glyph, font, text, 0, 0, makecol(255, 255, 255), 0);
        bool same = true;
        for (int y = 0; y < 8 && same; ++y)
            for (int x = 0; x < 8 && same; ++x)
                same = getpixel(glyph, x, y) == getpixel(substitute, x, y);
        const bool drawn = c == U'^' || !same;
        if (drawn != fontDraws(c))
            wrong.push_back(c);
    };
    for (char32_t c = 1; c <= 0xFFFF; ++c)
        probe(c);
    for (char32_t c = 0x10000; c <= 0x10FFFF; c += 0x1001)
        probe(c);
    destroy_bitmap(glyph);
    destroy_bitmap(substitute);
    EXPECT_TRUE(wrong.empty()) << wrong.size() << " characters disagree, the first U+" << std::hex
                               << static_cast<unsigned>(wrong.empty() ? 0 : wrong[0]);
    // The accented letters an organiser is likely to want.
    for (char32_t c : {U'\u00e9', U'\u00e7', U'\u00f1', U'\u00df', U'\u0142', U'\u0151', U'\u20ac'})
        EXPECT_TRUE(fontDraws(c)) << static_cast<unsigned>(c);
}

} // namespace
