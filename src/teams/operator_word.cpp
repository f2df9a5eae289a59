/*
 * Sets the operator word from the environment, keeping the default and printing a warning when the
 * value cannot be typed at the prompt or reads as a code name.
 */
#include "teams/operator_word.h"

#include "teams/code_words.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

const char* const kDefaultOperatorWord = "zorp";
std::string operatorWord = kDefaultOperatorWord;

namespace {

bool typeable(const std::string& word) {
    if (word.empty() || word.size() > kEntryMaxLength)
        return false;
    // Held as unsigned char because islower and isdigit are undefined for negative values other
    // than EOF.
    for (unsigned char c : word)
        if (!(std::islower(c) || std::isdigit(c)))
            return false;
    return true;
}

} // namespace

void loadOperatorWord() {
    // Set first, so that each early return leaves the default in force, even if an earlier call
    // had set another word.
    operatorWord = kDefaultOperatorWord;
    const char* value = getenv("TOVAQUILL_OPERATOR_WORD");
    if (!value)
        return;
    if (!typeable(value)) {
        fprintf(stderr,
                "tovaquill: TOVAQUILL_OPERATOR_WORD must be 1 to %zu lower-case letters or "
                "digits; using the default operator word\n",
                kEntryMaxLength);
        return;
    }
    // A code name as operator word would end the game for the team that
    // types its own name.
    CodeName name;
    if (parseCodeName(value, name)) {
        fprintf(stderr,
                "tovaquill: TOVAQUILL_OPERATOR_WORD \"%s\" is a code name a team could carry; "
                "using the default operator word\n",
                value);
        return;
    }
    operatorWord = value;
}
