// parseCodeName on any bytes, held against a second reading through strtoll:
// the first word the text begins with wins unless its number is 0. A name it
// finds must format back to a text that parses to the same name, and
// formatting any name at all must stay inside the vocabulary.
#include "fuzz_checks.h"
#include "teams/code_words.h"
#include "teams/lenient_int.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

bool referenceParse(const std::string& text, CodeName& name) {
    for (int32_t i = 0; i < kCodeWordCount; ++i) {
        const std::string word = CodeWords[i];
        if (text.compare(0, word.size(), word) != 0)
            continue;
        if (text.size() == word.size()) {
            name = CodeName{i, 0};
            return true;
        }
        const int32_t suffix = referenceInt(text.substr(word.size()));
        if (suffix != 0) {
            name = CodeName{i, suffix};
            return true;
        }
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    CodeName name{-7, -7}, expected{-7, -7};
    const bool found = parseCodeName(text, name);
    require(found == referenceParse(text, expected), "a code name exactly when strtoll says so");
    require(name == expected, "the same code name as the second reading");
    if (found) {
        require(name.wordIndex >= 0 && name.wordIndex < kCodeWordCount, "a word of the vocabulary");
        CodeName again;
        require(parseCodeName(formatCodeName(name), again) && again == name,
                "a found name formats back to itself");
    }

    // The number reader on a buffer of exactly the input's length, so that
    // reading one byte too far is caught.
    std::vector<char> exact(data, data + size);
    require(lenientInt(exact.data(), exact.data() + exact.size()) == referenceInt(text),
            "lenientInt reads as strtoll");

    // Any name at all from the first eight bytes, as a damaged file may hold.
    if (size >= 8) {
        CodeName any;
        memcpy(&any.wordIndex, data, 4);
        memcpy(&any.suffix, data + 4, 4);
        const std::string shown = formatCodeName(any);
        const bool inVocabulary = any.wordIndex >= 0 && any.wordIndex < kCodeWordCount;
        require(inVocabulary || shown == kDamagedName, "outside the vocabulary shows as damaged");
        CodeName again;
        if (inVocabulary)
            require(parseCodeName(shown, again) && again == any, "any suffix formats back");
    }
    return 0;
}
