// Code names: a word from a fixed vocabulary of 200 nouns, optionally
// followed by a number (apple, apple2). The save file stores the word's
// index, so the vocabulary's order is part of the file format.
#pragma once

#include <cstdint>
#include <string>

constexpr int kCodeWordCount = 200;
extern const char* const CodeWords[kCodeWordCount];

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

// Word followed by the suffix when it is not 0. A word index outside the
// vocabulary (only a damaged save file has one) gives a placeholder that is
// not a valid code name.
std::string formatCodeName(CodeName name);

// Typed text back to a code name; false when the text is not one.
bool parseCodeName(const std::string& text, CodeName& name);
