/*
 * Turns code names into text and back, where a name is an index into a list of 200 words and a
 * number. Formatting and parsing share the list in play, which starts as a copy of the built-in
 * words until useCodeWords replaces it. Text written under one list may therefore fail to parse,
 * or give another index, under another.
 */
#include "teams/code_words.h"

#include "teams/lenient_int.h"

#include <charconv>
#include <iterator>

// A word's position is its index, so reordering or inserting words renames saved teams. The number
// after each row is the index of its first word: box is 25 and boy 26.
const char* const CodeWords[] = {
    // clang-format off
    "angle", "ant", "apple", "arch", "arm",       // 0
    "army", "baby", "bag", "ball", "band",        // 5
    "basin", "basket", "bath", "bed", "bee",      // 10
    "bell", "berry", "bird", "blade", "board",    // 15
    "boat", "bone", "book", "boot", "bottle",     // 20
    "box", "boy", "brain", "brake", "branch",     // 25
    "brick", "bridge", "brush", "bucket", "bulb", // 30
    "button", "cake", "camera", "card", "carriage",// 35
    "cart", "cat", "chain", "cheese", "chest",    // 40
    "chin", "church", "circle", "clock", "cloud", // 45
    "coat", "collar", "comb", "cord", "cow",      // 50
    "cup", "curtain", "cushion", "dog", "door",   // 55
    "drain", "drawer", "dress", "drop", "ear",    // 60
    "egg", "engine", "eye", "face", "farm",       // 65
    "feather", "finger", "fish", "flag", "floor", // 70
    "fly", "foot", "fork", "fowl", "frame",       // 75
    "garden", "girl", "glove", "goat", "gun",     // 80
    "hair", "hammer", "hand", "hat", "head",      // 85
    "heart", "hook", "horn", "horse", "hospital", // 90
    "house", "island", "jewel", "kettle", "key",  // 95
    "knee", "knife", "knot", "leaf", "leg",       // 100
    "library", "line", "lip", "lock", "map",      // 105
    "match", "monkey", "moon", "mouth", "muscle", // 110
    "nail", "neck", "needle", "nerve", "net",     // 115
    "nose", "nut", "office", "orange", "oven",    // 120
    "parcel", "pen", "pencil", "picture", "pig",  // 125
    "pin", "pipe", "plane", "plate", "plough",    // 130
    "pocket", "pot", "potato", "prison", "pump",  // 135
    "rail", "rat", "receipt", "ring", "rod",      // 140
    "roof", "root", "sail", "school", "scissors", // 145
    "screw", "seed", "sheep", "shelf", "ship",    // 150
    "shirt", "shoe", "skin", "skirt", "snake",    // 155
    "sock", "spade", "sponge", "spoon", "spring", // 160
    "square", "stamp", "star", "station", "stem", // 165
    "stick", "stocking", "stomach", "store", "street",// 170
    "sun", "table", "tail", "thread", "throat",   // 175
    "thumb", "ticket", "toe", "tongue", "tooth",  // 180
    "town", "train", "tray", "tree", "trousers",  // 185
    "umbrella", "wall", "watch", "wheel", "whip", // 190
    "whistle", "window", "wing", "wire", "worm",  // 195
    // clang-format on
};

// Sized by its words, so a missing or extra row fails here and not in play.
static_assert(std::size(CodeWords) == kCodeWordCount, "code words out of step with their count");

namespace {

// Built on first use, so it is ready even for a call made during static initialisation. Replacing
// the words takes no lock, so it must be over before other threads read names.
CodeWordList& inPlay() {
    static CodeWordList words = builtInCodeWords();
    return words;
}

} // namespace

const CodeWordList& builtInCodeWords() {
    static const CodeWordList words = [] {
        CodeWordList out;
        for (int i = 0; i < kCodeWordCount; ++i)
            out[i] = CodeWords[i];
        return out;
    }();
    return words;
}

void useCodeWords(const CodeWordList& words) {
    inPlay() = words;
}

const CodeWordList& codeWordsInPlay() {
    return inPlay();
}

// The index is checked before it is used on the list. {2, 0} gives apple and {2, 2} gives apple2.
// to_chars writes no terminating zero, hence the append up to `end`.
void appendCodeName(std::string& out, CodeName name) {
    if (name.wordIndex < 0 || name.wordIndex >= kCodeWordCount) {
        out += kDamagedName;
        return;
    }
    out += inPlay()[name.wordIndex];
    if (name.suffix != 0) {
        char digits[16];
        const auto end = std::to_chars(digits, digits + sizeof digits, name.suffix).ptr;
        out.append(digits, end);
    }
}

std::string formatCodeName(CodeName name) {
    std::string text;
    appendCodeName(text, name);
    return text;
}

// The bare word passes by its length alone. With anything after it the number must not be 0, so
// apple0 is refused, and no name has two spellings that way. `suffix` is left alone when the word
// does not match.
bool codeNameOfWord(const std::string& text, const std::string& word, int32_t& suffix) {
    const size_t length = word.size();
    if (text.size() < length || text.compare(0, length, word) != 0)
        return false;
    suffix = lenientInt(text.data() + length, text.data() + text.size());
    return text.size() == length || suffix != 0;
}

// The first word the text begins with wins, unless the rest converts to 0:
// then a longer word further on may still match (arm, army).
bool parseCodeName(const std::string& text, CodeName& name) {
    const CodeWordList& words = inPlay();
    // For army2, arm at index 4 leaves y2, which converts to 0, so the search goes on to army at
    // index 5 with the number 2.
    for (int32_t i = 0; i < kCodeWordCount; ++i) {
        int32_t suffix = 0;
        if (codeNameOfWord(text, words[i], suffix)) {
            name = CodeName{i, suffix};
            return true;
        }
    }
    return false;
}
