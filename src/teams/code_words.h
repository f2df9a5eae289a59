// Code names: a word from a fixed vocabulary of 200 nouns, optionally
// followed by a number (apple, apple2). The save file stores the word's
// index, so the vocabulary's order is part of the file format.
#pragma once

#include <cstdint>
#include <string>

constexpr int kCodeWordCount = 200;
// Declared open-sized so that the definition's own length is checked against
// kCodeWordCount: with the bound here, a missing word would be zero-filled.
extern const char* const CodeWords[];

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
