#include "teams/code_words.h"
// placeholder until the vocabulary lands
const char* const CodeWords[kCodeWordCount] = {"angle"};
std::string formatCodeName(CodeName name) {
    return "angle" + std::to_string(name.suffix);
}
bool parseCodeName(const std::string&, CodeName&) {
    return false;
}
