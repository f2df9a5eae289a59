// The code-word entry screen: a small line editor over the typed-key buffer,
// the look-up of the typed code name, and the operator word that ends the
// program.
#pragma once

#include <string>

// Typing and Backspace work at the end of the line only; there is no cursor
// to move.
extern std::string entryText;    // lower-case letters and digits, at most 17
extern std::string entryDisplay; // entryText and the "_" cursor mark

constexpr size_t kEntryMaxLength = 17;
extern const char* const kDefaultOperatorWord;
extern std::string operatorWord;

// Empties the entry text and reserves its room; once at start-up.
void prepareEntryText();

// The operator word from TOVAQUILL_OPERATOR_WORD, or the default when unset;
// a value that could not be typed, or that is a code name, is refused with a
// warning.
void loadOperatorWord();

// Drains the key buffer into entryText; true once Enter submits a non-empty
// line.
bool editEntryText();
