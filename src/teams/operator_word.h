// The operator word: typed at the code-word prompt, it ends the program
// instead of naming a team. It lives beside the code words, since neither may
// be read as the other.
#pragma once

#include <cstddef>
#include <string>

// The most characters the code-word prompt takes.
constexpr size_t kEntryMaxLength = 17;

extern const char* const kDefaultOperatorWord;
extern std::string operatorWord;

// The operator word from TOVAQUILL_OPERATOR_WORD, or the default when unset;
// a value that could not be typed, or that is a code name, is refused with a
// warning.
void loadOperatorWord();
