#include "teams/code_words.h"

#include "teams/lenient_int.h"

#include <charconv>
#include <cstring>

const char* const CodeWords[kCodeWordCount] = {
    "angle",    "ant",      "apple",    "arch",     "arm",      "army",   "baby",    // 0
    "bag",      "ball",     "band",     "basin",    "basket",   "bath",   "bed",     // 7
    "bee",      "bell",     "berry",    "bird",     "blade",    "board",  "boat",    // 14
    "bone",     "book",     "boot",     "bottle",   "box",      "boy",    "brain",   // 21
    "brake",    "branch",   "brick",    "bridge",   "brush",    "bucket", "bulb",    // 28
    "button",   "cake",     "camera",   "card",     "carriage", "cart",   "cat",     // 35
    "chain",    "cheese",   "chest",    "chin",     "church",   "circle", "clock",   // 42
    "cloud",    "coat",     "collar",   "comb",     "cord",     "cow",    "cup",     // 49
    "curtain",  "cushion",  "dog",      "door",     "drain",    "drawer", "dress",   // 56
    "drop",     "ear",      "egg",      "engine",   "eye",      "face",   "farm",    // 63
    "feather",  "finger",   "fish",     "flag",     "floor",    "fly",    "foot",    // 70
    "fork",     "fowl",     "frame",    "garden",   "girl",     "glove",  "goat",    // 77
    "gun",      "hair",     "hammer",   "hand",     "hat",      "head",   "heart",   // 84
    "hook",     "horn",     "horse",    "hospital", "house",    "island", "jewel",   // 91
    "kettle",   "key",      "knee",     "knife",    "knot",     "leaf",   "leg",     // 98
    "library",  "line",     "lip",      "lock",     "map",      "match",  "monkey",  // 105
    "moon",     "mouth",    "muscle",   "nail",     "neck",     "needle", "nerve",   // 112
    "net",      "nose",     "nut",      "office",   "orange",   "oven",   "parcel",  // 119
    "pen",      "pencil",   "picture",  "pig",      "pin",      "pipe",   "plane",   // 126
    "plate",    "plough",   "pocket",   "pot",      "potato",   "prison", "pump",    // 133
    "rail",     "rat",      "receipt",  "ring",     "rod",      "roof",   "root",    // 140
    "sail",     "school",   "scissors", "screw",    "seed",     "sheep",  "shelf",   // 147
    "ship",     "shirt",    "shoe",     "skin",     "skirt",    "snake",  "sock",    // 154
    "spade",    "sponge",   "spoon",    "spring",   "square",   "stamp",  "star",    // 161
    "station",  "stem",     "stick",    "stocking", "stomach",  "store",  "street",  // 168
    "sun",      "table",    "tail",     "thread",   "throat",   "thumb",  "ticket",  // 175
    "toe",      "tongue",   "tooth",    "town",     "train",    "tray",   "tree",    // 182
    "trousers", "umbrella", "wall",     "watch",    "wheel",    "whip",   "whistle", // 189
    "window",   "wing",     "wire",     "worm",                                      // 196
};

void appendCodeName(std::string& out, CodeName name) {
    if (name.wordIndex < 0 || name.wordIndex >= kCodeWordCount) {
        out += kDamagedName;
        return;
    }
    out += CodeWords[name.wordIndex];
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

// The first word the text begins with wins, unless the rest converts to 0:
// then a longer word further on may still match (arm, army).
bool parseCodeName(const std::string& text, CodeName& name) {
    for (int32_t i = 0; i < kCodeWordCount; ++i) {
        const size_t length = std::strlen(CodeWords[i]);
        if (text.size() < length || text.compare(0, length, CodeWords[i]) != 0)
            continue;
        if (text.size() == length) {
            name = CodeName{i, 0};
            return true;
        }
        const int32_t suffix = lenientInt(text.data() + length, text.data() + text.size());
        if (suffix != 0) {
            name = CodeName{i, suffix};
            return true;
        }
    }
    return false;
}
