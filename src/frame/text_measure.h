// What a text takes on the canvas: the lines the word wrap breaks it into and
// whether the built-in font has every character of it. Kept apart from the
// drawing, with no Allegro call, so that the tasks-file checker measures a
// text by the very rule the screens draw it with.
#pragma once

#include <string>
#include <vector>

constexpr int kLineSpacing = 10; // canvas pixels from one wrapped line to the next
constexpr int kGlyphSize = 8;    // the built-in font's cell, in canvas pixels

// The next character of UTF-8 `text` from byte `at`, which moves past it. A
// byte that starts no valid sequence counts as one character of its own and
// gives false.
bool nextCodePoint(const std::string& text, size_t& at, char32_t& c);

// The UTF-8 bytes of the code point `c`.
std::string utf8(char32_t c);

// The lines wordWrap draws: a line breaks at the last space within `width`
// characters or at a newline; a word longer than a line is cut at the width.
// A line may be empty (it still takes its place on the screen). `cutWord`,
// when given, tells whether a word had to be cut.
std::vector<std::string> wrapLines(const std::string& text, unsigned width,
                                   bool* cutWord = nullptr);

// How many characters `text` holds (a byte of no valid UTF-8 counts as one).
size_t characterCount(const std::string& text);

// Whether Allegro 4.4's built-in font draws `c` under its default UTF-8 text
// format; it draws any other character as '^'.
bool fontDraws(char32_t c);
