// Code names: a word from a vocabulary of 200, optionally followed by a
// number (apple, apple2). The save file stores the word's index, so the
// vocabulary's order is part of the file format: an organiser's tasks file
// may give other words, and then every saved team is called by its new word.
#pragma once

#include <array>
#include <cstdint>
#include <string>

constexpr int kCodeWordCount = 200;
// The built-in vocabulary. Declared open-sized so that the definition's own
// length is checked against kCodeWordCount: with the bound here, a missing
// word would be zero-filled.
extern const char* const CodeWords[];

// A word of an organiser's vocabulary has at most this many letters, so that
// with a number of up to kCodeNumberDigits it fits the code-word prompt, the
// welcome and the corner beside the confirmation's countdown. Four digits
// last two million teams.
constexpr size_t kCodeWordMaxLength = 12;
constexpr size_t kCodeNumberDigits = 4;

using CodeWordList = std::array<std::string, kCodeWordCount>;

const CodeWordList& builtInCodeWords();

// Puts `words` in play in place of the built-in ones; start-up does it once,
// before any team is loaded or named.
void useCodeWords(const CodeWordList& words);

const CodeWordList& codeWordsInPlay();

// Whether `text` is a code name made of `word`: the word alone, or followed
// by a number that is not 0. `suffix` receives the number.
bool codeNameOfWord(const std::string& text, const std::string& word, int32_t& suffix);

struct CodeName {
    int32_t wordIndex = 0;
    int32_t suffix = 0; // 0: no number is written
};

inline bool operator==(CodeName a, CodeName b) {
    return a.wordIndex == b.wordIndex && a.suffix == b.suffix;
}
inline bool operator!=(CodeName a, CodeName b) {
    return !(a == b);
}

// Stands in for the name of a team read from a damaged save-file line. It
// cannot be typed back, so it can never be mistaken for a code name.
constexpr const char* kDamagedName = "<damaged>";

// Word followed by the suffix when it is not 0. A word index outside the
// vocabulary (only a damaged save file has one) gives kDamagedName.
std::string formatCodeName(CodeName name);

// formatCodeName appended to `out`, for traces built in one buffer.
void appendCodeName(std::string& out, CodeName name);

// Typed text back to a code name; false when the text is not one.
bool parseCodeName(const std::string& text, CodeName& name);
