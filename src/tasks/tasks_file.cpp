#include "tasks/tasks_file.h"

#include "frame/text_measure.h"
#include "teams/durable_file.h"
#include "teams/operator_word.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <iterator>
#include <string_view>
#include <sys/stat.h>
#include <unordered_map>
#include <utility>

// Parse errors come back as a result, not as an exception.
#define TOML_EXCEPTIONS 0
#include <toml++/toml.h>

namespace {

// Indexed by Chain, so the order must be that of the enum; the assert below checks only the count.
// Reading, writing and the messages all take their keys from here.
const char* const kChainKeys[] = {"partner", "lovers", "friends", "family", "strangers"};
static_assert(std::size(kChainKeys) == kChainCount, "one file key per chain");

// A problem and the line it was found on, so the list can be put in file order.
struct Problem {
    uint32_t line; // 0: the file as a whole
    std::string text;
};

struct StandIns;

// Carried through the read functions in place of separate arguments. It owns only the list of
// problems; the TasksFile and the StandIns belong to the caller and must outlive it.
struct Reader {
    TasksFile& file;
    const StandIns& standIns;
    std::vector<Problem> found;

    void add(uint32_t line, std::string text) { found.push_back({line, std::move(text)}); }
    void add(const toml::node& node, std::string text) {
        // This is a line of the swapped text, but it is right for the original too, since swapping
        // never touches a newline.
        add(node.source().begin.line, std::move(text));
    }
};

// toml++ 3.3.0 asks whether a character is whitespace where it can meet any
// character, and for most letters beyond ASCII (the accented ones among them)
// that question runs into code it marks unreachable: undefined behaviour. So
// the parser never sees them. Each character beyond ASCII goes to it as a
// stand-in from the private use areas of planes 15 and 16, where the question
// has a plain answer, and the texts it gives back get their characters back.
// Columns stay right, since the parser counts characters, not bytes.
struct StandIns {
    // Stand-ins run through U+F0000..U+FFFFD, then U+100000..U+10FFFD: the
    // last two code points of each plane are not characters.
    static constexpr char32_t kPlane15 = 0xF0000;
    static constexpr char32_t kPlane16 = 0x100000;
    // That is 65,534 a plane, so kRoom is 131,068. No slot given out reaches kRoom, which lets
    // slotOf return it for none.
    static constexpr size_t kPerPlane = 0xFFFE;
    static constexpr size_t kRoom = 2 * kPerPlane;
    std::vector<char32_t> originals; // stand-in n stands for originals[n]

    // Slots 0 to 65,533 fall in plane 15 and the rest in plane 16: slot 65,534 becomes U+100000.
    // slotOf must stay the exact inverse, or restore would bring back other characters.
    static char32_t standIn(size_t n) {
        return n < kPerPlane ? kPlane15 + n : kPlane16 + (n - kPerPlane);
    }

    // The n whose stand-in `c` is, or kRoom when it is none.
    static size_t slotOf(char32_t c) {
        if (c >= kPlane15 && c < kPlane15 + kPerPlane)
            return c - kPlane15;
        if (c >= kPlane16 && c < kPlane16 + kPerPlane)
            return c - kPlane16 + kPerPlane;
        return kRoom;
    }

    // False when the file holds more different characters than there is room for.
    bool replace(const std::string& text, std::string& out) {
        out.clear();
        // A hash, not a sorted list: a file of many different characters in
        // falling order made every insertion shift the whole list.
        std::unordered_map<char32_t, size_t> seen;
        for (size_t at = 0; at < text.size();) {
            // The loop counts on nextCodePoint to move `at` on, also when the bytes are no UTF-8;
            // `from` keeps the start, so those bytes can be copied as they are.
            const size_t from = at;
            char32_t c;
            if (!nextCodePoint(text, at, c) || c < 0x80) {
                out.append(text, from, at - from); // the parser reports bytes of no UTF-8 itself
                continue;
            }
            // size() is the slot the character gets if it is new. If it is not, try_emplace leaves
            // the old entry alone and `it` leads to the slot it already has.
            const auto [it, isNew] = seen.try_emplace(c, originals.size());
            if (isNew) {
                // Tested before the push, so originals never grows past kRoom. `out` is only half
                // written by then, and parseTasksFile gives up without using it.
                if (originals.size() == kRoom)
                    return false;
                originals.push_back(c);
            }
            out += utf8(standIn(it->second));
        }
        return true;
    }

    std::string restore(std::string_view text) const {
        std::string out;
        const std::string work(text);
        for (size_t at = 0; at < work.size();) {
            const size_t from = at;
            char32_t c;
            const size_t n = nextCodePoint(work, at, c) ? slotOf(c) : kRoom;
            if (n < originals.size())
                out += utf8(originals[n]);
            else
                out.append(work, from, at - from);
        }
        return out;
    }
};

// Where the text has "\U000F" or "\U0010" followed by a hex digit, or npos.
size_t privateEscape(const std::string& text) {
    // Finds the prefix both forms share, then looks at the three characters after it. In
    // \U000F0041 these are "0F0", a hit; in \U000000E9 they are "000", and the search goes on from
    // the next character. toupper lets a small f count as well.
    for (size_t at = text.find("\\U00"); at != std::string::npos; at = text.find("\\U00", at + 1)) {
        const std::string rest = text.substr(at + 4, 3);
        const auto hex = [](char c) { return isxdigit(static_cast<unsigned char>(c)) != 0; };
        if (rest.size() == 3 && hex(rest[2]) &&
            ((rest[0] == '0' && toupper(rest[1]) == 'F') || (rest[0] == '1' && rest[1] == '0')))
            return at;
    }
    return std::string::npos;
}

// Counts the newlines before `at` and adds 1, so the first line is 1, as in the parser's own
// positions.
uint32_t lineAt(const std::string& text, size_t at) {
    return 1 + static_cast<uint32_t>(std::count(text.begin(), text.begin() + at, '\n'));
}

// "[[lovers]] task 3", or "[partner]" for the chain of one.
std::string taskName(Chain chain, int number) {
    // `number` counts from 1 within the chain; it is not the task index.
    if (TaskChains[chain].length == 1)
        return chainHeader(chain);
    return chainHeader(chain) + " task " + std::to_string(number);
}

// Writes a TOML basic string, for the messages and for formatTasksFile alike, so the result must
// read back as the same text. Bytes beyond ASCII pass unchanged, which keeps UTF-8 characters
// whole.
std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        // Where char is signed, a byte beyond ASCII is negative, and the test for control
        // characters below would take it for one.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (byte < 0x20 || byte == 0x7F) {
            char escape[8];
            snprintf(escape, sizeof escape, "\\u%04X", byte);
            out += escape;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string codePoint(char32_t c) {
    char text[16];
    snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(c));
    return text;
}

std::string shownWrap(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& line : lines)
        out += (out.empty() ? "" : " / ") + quoted(line);
    return out;
}

// The characters of `text` the font cannot draw, or that are no UTF-8;
// `breaks` (the screen texts' newlines) are no characters to draw.
void checkCharacters(Reader& r, const toml::node& node, const std::string& what,
                     const std::string& text, char32_t breaks) {
    // Holds each undrawable character once, in order of first sight, so a text that repeats one
    // letter gives one problem for it. Bad bytes give a single problem however many there are.
    std::vector<char32_t> missing;
    bool badBytes = false;
    for (size_t at = 0; at < text.size();) {
        char32_t c;
        if (!nextCodePoint(text, at, c))
            badBytes = true;
        else if (c != breaks && !fontDraws(c) &&
                 std::find(missing.begin(), missing.end(), c) == missing.end())
            missing.push_back(c);
    }
    if (badBytes)
        r.add(node, "the " + what + " is not UTF-8 text");
    for (const char32_t c : missing) {
        std::string shown = codePoint(c);
        if (c > 0xA0) // shown as itself too, unless it is a control character
            shown += " (" + utf8(c) + ")";
        r.add(node, "the " + what + " has " + shown + ", which the game's font cannot draw");
    }
}

// What keeps `text` from showing whole where it is drawn, if anything.
void checkText(Reader& r, const toml::node& node, const std::string& what, const std::string& text,
               int maxLines, const char* screen) {
    // An empty text ends the check with this one problem. Otherwise the tests below all run, and
    // each may add its own.
    if (text.empty()) {
        r.add(node, "the " + what + " is empty");
        return;
    }
    // With 0 as the break, newlines get no exemption: one in a task's text is put to the font like
    // any other character.
    checkCharacters(r, node, what, text, 0);
    bool cut = false;
    const std::vector<std::string> lines = wrapLines(text, kTaskTextWidth, &cut);
    if (cut)
        r.add(node, "the " + what + " has a word longer than a line of " +
                        std::to_string(kTaskTextWidth) +
                        " characters; it would be cut: " + shownWrap(lines));
    if (static_cast<int>(lines.size()) > maxLines)
        r.add(node, "the " + what + " takes " + std::to_string(lines.size()) + " lines; the " +
                        screen + " shows " + std::to_string(maxLines) + ": " + shownWrap(lines));
}

void readTask(Reader& r, Chain chain, int number, const toml::node& node) {
    const std::string name = taskName(chain, number);
    const toml::table* table = node.as_table();
    if (!table) {
        r.add(node, name + " is not a table of an instruction and a question");
        return;
    }
    // An unknown key does not stop the reading, so a misspelt "question" gives two problems: the
    // unknown key at its own line, and the missing question at the task's line.
    for (auto&& [key, value] : *table) {
        if (key.str() != "instruction" && key.str() != "question")
            r.add(key.source().begin.line, "unknown key '" + r.standIns.restore(key.str()) +
                                               "' in " + name +
                                               "; a task has an instruction and a question");
    }
    // Task 3 of FRIENDS is 9 + 3 - 1 = 11. readChain passes no number above the chain's length, so
    // this cannot reach into the next chain.
    Task& task = r.file.tasks[TaskChains[chain].first + number - 1];
    struct Text {
        const char* key;
        std::string& into;
        int maxLines;
        const char* screen;
    };
    // Both texts go through the same steps and differ only in these rows. `into` refers straight
    // into the TasksFile, so assigning to it stores the text.
    const Text texts[] = {
        {"instruction", task.instruction, kInstructionLines, "task screen"},
        {"question", task.question, kQuestionLines, "confirmation screen"},
    };
    for (const Text& t : texts) {
        const toml::node* text = table->get(t.key);
        const std::string what = std::string(t.key) + " of " + name;
        if (!text) {
            r.add(node, name + " has no " + t.key);
        } else if (!text->is_string()) {
            r.add(*text, "the " + what + " is not a text in quotes");
        } else {
            t.into = r.standIns.restore(text->as_string()->get());
            checkText(r, *text, what, t.into, t.maxLines, t.screen);
        }
    }
}

// The chain's length decides the form expected: one table for a chain of one, an array of tables
// for the others. A chain left out is a problem, unlike words or [texts] left out.
void readChain(Reader& r, Chain chain, const toml::node* node) {
    const int length = TaskChains[chain].length;
    const std::string header = chainHeader(chain);
    const std::string relationship = TaskChains[chain].relationship;
    if (!node) {
        r.add(0, length == 1 ? "no " + header + " table for the single player's task"
                             : "no " + header + " tasks; the " + relationship + " chain has " +
                                   std::to_string(length));
        return;
    }
    if (length == 1) {
        if (!node->is_table())
            r.add(*node, std::string(kChainKeys[chain]) + " must be one table, " + header);
        else
            readTask(r, chain, 1, *node);
        return;
    }
    // An array written in plain brackets gets through as well as repeated [[...]] headers do;
    // readTask reports an element that is not a table.
    const toml::array* tasks = node->as_array();
    if (!tasks) {
        r.add(*node, std::string(kChainKeys[chain]) + " must be an array of tables, " + header);
        return;
    }
    const int count = static_cast<int>(tasks->size());
    if (count != length) {
        // An empty array has no first task to point at, so the problem then takes the line of the
        // array itself.
        const toml::node& first = count > 0 ? (*tasks)[0] : *node;
        r.add(first, header + " has " + std::to_string(count) + (count == 1 ? " task" : " tasks") +
                         "; the " + relationship + " chain has " + std::to_string(length));
    }
    // A wrong count does not stop the reading. With 10 LOVERS tasks the first 8 are checked and
    // the other 2 passed over; with 6, those 6 are checked.
    for (int i = 0; i < std::min(count, length); ++i)
        readTask(r, chain, i + 1, (*tasks)[static_cast<size_t>(i)]);
}

std::string plural(size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// A screen text against its place: its lines and each line's width.
void checkScreenText(Reader& r, const toml::node& node, const TextPlace& place,
                     const std::string& text) {
    const std::string what = "text " + std::string(place.key);
    if (text.empty()) {
        r.add(node, "the " + what + " is empty");
        return;
    }
    // Newlines are layout here, so they are exempt from the font test.
    checkCharacters(r, node, what, text, U'\n');
    // Screen texts are split only at their newlines and never wrapped, so each line must fit by
    // itself. The width test below covers every line, those beyond the place's room included.
    const std::vector<std::string> lines = textLines(text);
    if (static_cast<int>(lines.size()) > place.lines)
        r.add(node, "the " + what + " takes " + plural(lines.size(), "line", "lines") + "; " +
                        place.place + " has room for " +
                        plural(static_cast<size_t>(place.lines), "line", "lines"));
    for (size_t i = 0; i < lines.size(); ++i) {
        const size_t width = characterCount(lines[i]);
        if (width <= place.width)
            continue;
        r.add(node, "the " + what +
                        (lines.size() > 1 ? " on its line " + std::to_string(i + 1) : "") + ", " +
                        quoted(lines[i]) + ", is " + std::to_string(width) + " characters wide; " +
                        place.place + " has room for " + std::to_string(place.width));
    }
}

// The table may be left out, and so may any key in it: the text then stays as TasksFile{} made it.
void readTexts(Reader& r, const toml::node* node) {
    if (!node)
        return;
    const toml::table* table = node->as_table();
    if (!table) {
        r.add(*node, "texts must be a table, [texts], of one text per key");
        return;
    }
    for (auto&& [key, value] : *table) {
        const std::string_view name = key.str(); // a lambda cannot capture a binding
        const auto place = std::find_if(TextPlaces.begin(), TextPlaces.end(),
                                        [name](const TextPlace& p) { return name == p.key; });
        if (place == TextPlaces.end()) {
            r.add(key.source().begin.line,
                  "unknown key '" + r.standIns.restore(key.str()) +
                      "' in [texts]; tovaquill-teams --print-tasks lists every text's key");
            continue;
        }
        if (!value.is_string()) {
            r.add(value, "the text " + std::string(place->key) + " is not a text in quotes");
            continue;
        }
        // TextPlaces is in ScreenText order, so the distance from its start is the index of the
        // text: "press_space" is at 1, the value of kPressSpaceText.
        std::string& text = r.file.texts[static_cast<size_t>(place - TextPlaces.begin())];
        text = r.standIns.restore(value.as_string()->get());
        checkScreenText(r, value, *place, text);
    }
}

// What keeps `word` from being a code word players can type, if anything.
std::string wordProblem(const std::string& word) {
    // Returns the first problem found, as the end of a sentence that readWords begins, or "" for
    // none. The letters are tested before the length: past that loop the word is plain ASCII, so
    // size() counts letters.
    if (word.empty())
        return "is empty";
    for (size_t at = 0; at < word.size();) {
        // `from` to `at` spans the whole character, so an accented letter is quoted in full and
        // not by its first byte.
        const size_t from = at;
        char32_t c;
        nextCodePoint(word, at, c);
        if (c < 'a' || c > 'z')
            return "has " + quoted(word.substr(from, at - from)) +
                   ": a code word is lower-case letters a to z only, as players type it";
    }
    if (word.size() > kCodeWordMaxLength)
        return "has " + std::to_string(word.size()) + " letters; a code word has at most " +
               std::to_string(kCodeWordMaxLength) +
               ", so that with its number it fits the prompt and the welcome";
    int32_t suffix = 0;
    if (word == operatorWord)
        return "is the operator word, which ends the game";
    if (codeNameOfWord(operatorWord, word, suffix))
        return "would make the operator word " + quoted(operatorWord) + " a team's code name";
    return "";
}

void readWords(Reader& r, const toml::node* node) {
    if (!node)
        return;
    const toml::array* list = node->as_array();
    if (!list) {
        r.add(*node, "words must be a list of " + std::to_string(kCodeWordCount) +
                         " code words in quotes");
        return;
    }
    // A wrong number of words is reported once and the list is still read, so the problems of
    // single words show in the same pass.
    if (list->size() != kCodeWordCount)
        r.add(*node, "words has " + plural(list->size(), "word", "words") +
                         "; the game needs exactly " + std::to_string(kCodeWordCount) +
                         ", since the save file keeps each team's word by its number");
    std::unordered_map<std::string, size_t> seen;
    for (size_t i = 0; i < list->size(); ++i) {
        const toml::node& value = (*list)[i];
        const std::string what = "word " + std::to_string(i + 1);
        if (!value.is_string()) {
            r.add(value, what + " is not a word in quotes");
            continue;
        }
        const std::string word = r.standIns.restore(value.as_string()->get());
        // The array has room for kCodeWordCount words; those beyond it are checked but not kept.
        if (i < kCodeWordCount)
            r.file.words[i] = word;
        // A word with a problem of its own is not entered in `seen`, so a repeat of it is reported
        // for that same problem and not as a duplicate.
        const std::string problem = wordProblem(word);
        if (!problem.empty()) {
            r.add(value, what + ", " + quoted(word) + ", " + problem);
            continue;
        }
        // Keeps the index of the first use. If words 3 and 7 are the same, it->second is 2, and
        // word 7 is reported as "word 3 already".
        const auto [it, isNew] = seen.try_emplace(word, i);
        if (!isNew)
            r.add(value, what + ", " + quoted(word) + ", is word " +
                             std::to_string(it->second + 1) + " already; each must be different");
    }
}

// Where the text first passes a bound of the parser's (a dotted key's parts,
// values nested in values), as its problem line without the file's name; ""
// within them. A light pass over TOML's strings and comments, so that dots
// and brackets in texts count for nothing. A number or a time has one dot at
// most, and every separator (= , brackets, braces, a line's end) starts the
// count again.
std::string nestingProblem(const std::string& text) {
    enum { Plain, Comment, Basic, Literal, MultiBasic, MultiLiteral } state = Plain;
    int depth = 0;
    int parts = 1;
    uint32_t line = 1;
    const auto opensThree = [&text](size_t at, char quote) {
        return text.compare(at, 3, std::string(3, quote)) == 0;
    };
    for (size_t at = 0; at < text.size(); ++at) {
        const char c = text[at];
        if (c == '\n')
            ++line;
        if (state == Comment) {
            if (c == '\n')
                state = Plain;
            else
                continue;
        } else if (state != Plain) {
            const bool basic = state == Basic || state == MultiBasic;
            const char quote = basic ? '"' : '\'';
            if (basic && c == '\\' && at + 1 < text.size()) {
                if (text[++at] == '\n') // the escaped character: a quote ends nothing
                    ++line;
            } else if (state == MultiBasic || state == MultiLiteral) {
                if (opensThree(at, quote)) {
                    at += 2;
                    // A text may end in one or two quotes of its own.
                    for (int extra = 0; extra < 2 && at + 1 < text.size() && text[at + 1] == quote;
                         ++extra)
                        ++at;
                    state = Plain;
                }
            } else if (c == quote || c == '\n') {
                state = Plain; // a line ends a one-line text, as the parser will say
            }
            if (state != Plain || c != '\n')
                continue;
        }
        switch (c) {
        case '#':
            state = Comment;
            break;
        case '"':
        case '\'':
            if (opensThree(at, c)) {
                state = c == '"' ? MultiBasic : MultiLiteral;
                at += 2;
            } else {
                state = c == '"' ? Basic : Literal;
            }
            break;
        case '.':
            if (++parts > kTasksFileMaxKeyParts)
                return std::to_string(line) + ": a key of more than " +
                       std::to_string(kTasksFileMaxKeyParts) +
                       " dotted parts, far more than a tasks file needs";
            break;
        case '[':
        case '{':
            if (++depth > kTasksFileMaxNesting)
                return std::to_string(line) + ": values nested more than " +
                       std::to_string(kTasksFileMaxNesting) +
                       " deep (arrays and inline tables), far more than a tasks file needs";
            parts = 1;
            break;
        case ']':
        case '}':
            depth = std::max(depth - 1, 0);
            parts = 1;
            break;
        case '=':
        case ',':
        case '\n':
            parts = 1;
            break;
        default:
            break;
        }
    }
    return "";
}

std::string tooLarge(const std::string& name, uintmax_t bytes) {
    return name + ": the file is " + std::to_string(bytes) + " bytes; a tasks file is at most " +
           std::to_string(kTasksFileMaxBytes) + " (" + std::to_string(kTasksFileMaxBytes >> 20) +
           " MiB), far more than any event's tasks need";
}

// Gives "words, [texts], [partner], [[lovers]], [[friends]], [[family]] and [[strangers]]", built
// from the chains so that it keeps in step with the keys accepted.
std::string allHeaders() {
    std::string out = "words, [texts], ";
    for (int c = 0; c < kChainCount; ++c)
        out += (c == 0                 ? ""
                : c + 1 == kChainCount ? " and "
                                       : ", ") +
               chainHeader(static_cast<Chain>(c));
    return out;
}

} // namespace

// In TOML, single brackets open one table and double ones add an element to an array of tables.
// readChain tells the two forms apart by the same length of 1.
std::string chainHeader(Chain chain) {
    const std::string key = kChainKeys[chain];
    return TaskChains[chain].length == 1 ? "[" + key + "]" : "[[" + key + "]]";
}

TasksFile builtInTasksFile() {
    return TasksFile{builtInTasks(), builtInScreenTexts(), builtInCodeWords()};
}

TasksFile tasksFileInPlay() {
    return TasksFile{tasksInPlay(), screenTextsInPlay(), codeWordsInPlay()};
}

// The three parts are replaced one after the other with no lock around them, so a screen drawn in
// between could mix old and new texts.
void useTasksFile(const TasksFile& file) {
    useTasks(file.tasks);
    useScreenTexts(file.texts);
    useCodeWords(file.words);
}

namespace {

// parseTasksFile on the text after any byte-order mark.
bool parseText(const std::string& text, const std::string& name, TasksFile& file,
               std::vector<std::string>& problems) {
    if (std::all_of(text.begin(), text.end(),
                    [](char c) { return c == ' ' || (c >= 9 && c <= 13); })) {
        problems.push_back(name + ": the file is empty; tovaquill-teams --print-tasks prints one "
                                  "to start from");
        return false;
    }
    // An escape could make a character that reads back as a stand-in's.
    if (const size_t at = privateEscape(text); at != std::string::npos) {
        problems.push_back(name + ":" + std::to_string(lineAt(text, at)) +
                           ": an escape of a private-use character (\\U000F..., \\U0010...), "
                           "which the game's font cannot draw");
        return false;
    }
    if (const std::string problem = nestingProblem(text); !problem.empty()) {
        problems.push_back(name + ":" + problem);
        return false;
    }
    StandIns standIns;
    std::string safe;
    if (!standIns.replace(text, safe)) {
        problems.push_back(name + ": not a tasks file: too many different characters");
        return false;
    }
    toml::parse_result parsed = toml::parse(safe, name);
    if (!parsed) {
        const toml::parse_error& error = parsed.error();
        problems.push_back(name + ":" + std::to_string(error.source().begin.line) + ":" +
                           std::to_string(error.source().begin.column) +
                           ": not a TOML file: " + standIns.restore(error.description()));
        return false;
    }
    const toml::table& root = parsed.table();
    Reader r{file, standIns, {}};
    for (auto&& [key, value] : root) {
        if (key.str() != "texts" && key.str() != "words" &&
            std::find(std::begin(kChainKeys), std::end(kChainKeys), key.str()) ==
                std::end(kChainKeys))
            r.add(key.source().begin.line, "unknown key '" + standIns.restore(key.str()) +
                                               "'; a tasks file holds " + allHeaders());
    }
    readWords(r, root.get("words"));
    readTexts(r, root.get("texts"));
    for (int c = 0; c < kChainCount; ++c)
        readChain(r, static_cast<Chain>(c), root.get(kChainKeys[c]));
    std::stable_sort(r.found.begin(), r.found.end(),
                     [](const Problem& a, const Problem& b) { return a.line < b.line; });
    // A file of garbage has a problem on every line: its first ones say enough.
    const size_t listed = std::min(r.found.size(), kTasksFileMaxProblems);
    for (size_t i = 0; i < listed; ++i) {
        const Problem& p = r.found[i];
        problems.push_back(name + (p.line ? ":" + std::to_string(p.line) : "") + ": " + p.text);
    }
    if (r.found.size() > listed)
        problems.push_back(name + ": " +
                           plural(r.found.size() - listed, "more problem", "more problems") +
                           " after these");
    return problems.empty();
}

} // namespace

bool parseTasksFile(const std::string& text, const std::string& name, TasksFile& file,
                    std::vector<std::string>& problems) {
    file = TasksFile{};
    problems.clear();
    if (text.size() > kTasksFileMaxBytes) {
        problems.push_back(tooLarge(name, text.size()));
        return false;
    }
    // Some editors start a UTF-8 file with a byte-order mark; the parser
    // would take it for a character out of place.
    static constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
    if (std::string_view(text).substr(0, kByteOrderMark.size()) == kByteOrderMark)
        return parseText(text.substr(kByteOrderMark.size()), name, file, problems);
    return parseText(text, name, file, problems);
}

TasksFileOutcome loadTasksFile(const std::string& path, const std::string& name, TasksFile& file,
                               std::vector<std::string>& problems) {
    problems.clear();
    // Refused before it is read: a file of gigabytes would cost that much memory.
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        static_cast<uintmax_t>(st.st_size) > kTasksFileMaxBytes) {
        problems.push_back(tooLarge(name, static_cast<uintmax_t>(st.st_size)));
        return TasksFileOutcome::Refused;
    }
    std::string text, reason;
    FileStamp stamp;
    switch (readWholeFile(path, text, stamp, reason)) {
    case ReadOutcome::Missing:
        return TasksFileOutcome::Missing;
    case ReadOutcome::Unreadable:
        problems.push_back(name + ": cannot read the tasks file: " + reason);
        return TasksFileOutcome::Refused;
    case ReadOutcome::Read:
        break;
    }
    return parseTasksFile(text, name, file, problems) ? TasksFileOutcome::Accepted
                                                      : TasksFileOutcome::Refused;
}

std::string formatTasksFile(const TasksFile& file) {
    const TaskSet& tasks = file.tasks;
    std::string out =
        "# TOVAQUILL GAME tasks. The game reads them at start-up from tasks.toml in\n"
        "# its directory, or from the file that TOVAQUILL_TASKS names; without a\n"
        "# file it uses its built-in tasks, the ones below.\n"
        "#\n"
        "# Each task has an instruction, shown on the task screen, and a question\n"
        "# that both players answer with yes or no when they come back. The game\n"
        "# wraps both at spaces into lines of " +
        std::to_string(kTaskTextWidth) +
        " characters: an instruction may take\n"
        "# up to " +
        std::to_string(kInstructionLines) + " lines, a question up to " +
        std::to_string(kQuestionLines) +
        ", and no word may be longer than a line.\n"
        "# The font draws ASCII, the accented letters of Latin-1 and Latin\n"
        "# Extended-A (\u00e1 \u00e7 \u00f1 \u00df \u0142 \u0151...) and the euro sign "
        "\u20ac, nothing else.\n"
        "#\n"
        "# Every text can change between runs; the number of tasks in each chain\n"
        "# cannot, since the save file keeps each team's place in its chain.\n"
        "# Check a file with: tovaquill-teams --check-tasks FILE\n"
        "#\n"
        "# The words that code names are made of: exactly " +
        std::to_string(kCodeWordCount) +
        ", all different, of 1 to\n"
        "# " +
        std::to_string(kCodeWordMaxLength) +
        " lower-case letters a to z (players type them; a number after a word\n"
        "# keeps code names apart). The save file keeps each team's word by its\n"
        "# number, so new words rename every saved team.\n"
        "words = [\n";
    const CodeWordList& words = file.words;
    for (int i = 0; i < kCodeWordCount; i += 5) {
        std::string line = "   ";
        for (int j = i; j < std::min(i + 5, kCodeWordCount); ++j) {
            // Appended piece by piece: GCC 12 sees a false overlap in " " + a temporary.
            line += ' ';
            line += quoted(words[j]);
            line += ',';
        }
        out += line + std::string(line.size() < 56 ? 56 - line.size() : 1, ' ') + "# " +
               std::to_string(i) + "\n";
    }
    out += "]\n"
           "\n"
           "# Every other text the screens show. \"\\n\" starts a new line, in the texts\n"
           "# that have room for more than one; each line stands where the built-in\n"
           "# one does. Leave a key out to keep the built-in text.\n"
           "[texts]\n";
    for (int i = 0; i < kScreenTextCount; ++i) {
        const TextPlace& place = TextPlaces[i];
        out += "# " + std::string(place.place) + ": " + std::to_string(place.width) +
               " characters" +
               (place.lines > 1 ? ", " + std::to_string(place.lines) + " lines" : "") + "\n";
        out += std::string(place.key) + " = " + quoted(file.texts[i]) + "\n";
    }
    for (int c = 0; c < kChainCount; ++c) {
        const TaskChain& chain = TaskChains[c];
        if (c == kPartnerChain)
            out += "\n# The single player's task: find somebody to play with. When both confirm\n"
                   "# it, they choose a relationship and go on together.";
        else
            out += "\n# " + std::string(chain.relationship) + ": " + std::to_string(chain.length) +
                   " tasks, exactly, in the order a team meets them.";
        out += "\n";
        for (int i = 0; i < chain.length; ++i) {
            const Task& task = tasks[chain.first + i];
            if (i > 0)
                out += "\n";
            out += chainHeader(static_cast<Chain>(c)) + "\n";
            out += "instruction = " + quoted(task.instruction) + "\n";
            out += "question = " + quoted(task.question) + "\n";
        }
    }
    return out;
}

std::string tasksFingerprint(const TasksFile& file) {
    // Each byte is xored in and the whole then multiplied, with the unsigned overflow simply
    // wrapping. The result depends on what is added and in which order, so a change to either
    // changes the fingerprints of files that did not change.
    uint64_t hash = 14695981039346656037ULL;
    const auto add = [&hash](const std::string& text) {
        // The terminating zero keeps "ab","c" apart from "a","bc".
        for (size_t i = 0; i <= text.size(); ++i) {
            // The cast keeps the byte in 0 to 255 whether char is signed or not, so the result is
            // the same on every platform.
            hash ^= static_cast<unsigned char>(i < text.size() ? text[i] : '\0');
            hash *= 1099511628211ULL;
        }
    };
    // Tasks are added even when they are the built-in ones. Their number is fixed, so the order
    // alone tells them apart and no key is needed.
    for (const Task& task : file.tasks) {
        add(task.instruction);
        add(task.question);
    }
    // Texts equal to the built-in ones add nothing, so writing them out in a file leaves the
    // fingerprint alone. As some are skipped, the key goes in first to tell which text follows.
    for (int i = 0; i < kScreenTextCount; ++i) {
        if (file.texts[i] == builtInScreenTexts()[i])
            continue;
        add(TextPlaces[i].key);
        add(file.texts[i]);
    }
    // One changed word is enough to add the whole list, in order, behind a marker that sets it off
    // from the texts; an unchanged list adds nothing.
    if (file.words != builtInCodeWords()) {
        add("words");
        for (const std::string& word : file.words)
            add(word);
    }
    // Sixteen digits and the closing zero. The format keeps leading zeros, so the length is always
    // the same, and the cast gives it the type it expects whatever uint64_t is.
    char hex[17];
    snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
    return hex;
}
