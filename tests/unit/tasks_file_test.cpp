// The organiser's tasks file: the printed built-in file reads back to the
// built-in tasks, a bad file is refused with one line per problem, and a
// text at the checker's limits shows whole on its screen.
#include "tasks/tasks_file.h"

#include "files.h"
#include "frame/text_measure.h"
#include "picture.h"
#include "screen_test.h"
#include "screens/message_screen.h"
#include "screens/screens.h"
#include "screens/visit.h"
#include "tasks/task_catalogue.h"
#include "teams/operator_word.h"

#include <algorithm>
#include <allegro.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// Tests the tasks file from text to screen. Good files are made by formatTasksFile, parsed back
// and compared field by field or by fingerprint; bad ones are made by a small edit of the printed
// built-in file, and problemsOf returns the refusal lines, checking on the way that a file is
// accepted exactly when it has no problems. Later tests load files from disk and draw texts of the
// greatest allowed length. The operator word and the tasks in play are globals, so tests that
// change them restore them.
std::vector<std::string> problemsOf(const std::string& text) {
    TasksFile file;
    std::vector<std::string> problems;
    const bool accepted = parseTasksFile(text, "t.toml", file, problems);
    EXPECT_EQ(accepted, problems.empty());
    return problems;
}

// The 1-based line of the `nth` (from 1) line of `text` that is exactly `line`.
int lineOf(const std::string& text, const std::string& line, int nth = 1) {
    int number = 1;
    size_t start = 0;
    // The bound includes text.size() so that the empty line after a final newline is looked at
    // too; the step past the end then stops the loop.
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        // The count goes down only when the whole line matches, because && skips the decrement
        // otherwise. With nth = 3 the first two matches are passed over and the third one's number
        // is returned.
        if (text.compare(start, end - start, line) == 0 && --nth == 0)
            return number;
        start = end + 1;
        ++number;
    }
    ADD_FAILURE() << "no line " << line;
    return 0;
}

// Changes the first occurrence only, so `from` must be specific enough to hit the intended place.
// If the printed file no longer contains it, the test fails here by name instead of going on
// silently with an unedited file.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos)
        text.replace(at, from.size(), to);
    return text;
}

std::string builtInFile() {
    return formatTasksFile(builtInTasksFile());
}

TEST(TasksFile, PrintedBuiltInFileReadsBackToTheBuiltInGame) {
    TasksFile file;
    std::vector<std::string> problems;
    // Stops the test on refusal, since the comparisons below mean something only for a file that
    // was parsed; the problems are printed as the reason.
    ASSERT_TRUE(parseTasksFile(builtInFile(), "t.toml", file, problems))
        << testing::PrintToString(problems);
    for (int i = 0; i < kTaskCount; ++i) {
        EXPECT_EQ(file.tasks[i].instruction, builtInTasks()[i].instruction) << "task " << i;
        EXPECT_EQ(file.tasks[i].question, builtInTasks()[i].question) << "task " << i;
    }
    EXPECT_EQ(file.texts, builtInScreenTexts());
    EXPECT_EQ(file.words, builtInCodeWords());
}

// Quotes, backslashes and accented letters survive the printing.
TEST(TasksFile, AnyAcceptedTextsSurviveTheRoundTrip) {
    // The samples mix what the printer must escape, quotes, backslashes and line breaks, with
    // letters of two and three UTF-8 bytes. Word 199 is the last of the 200, so a list cut short
    // by one would show.
    TasksFile mine = builtInTasksFile();
    mine.tasks[0].instruction = "Dan\u00e7a com a av\u00f3 \"j\u00e1\".";
    mine.tasks[9].question = "Did you pay 5 \u20ac \\ each?";
    mine.tasks[28].instruction = "Za\u017c\u00f3\u0142\u0107 g\u0119\u015bl\u0105 ja\u017a\u0144.";
    mine.texts[kTeamNotFoundText] = "EQUIPO\n\"NO\"\nENCONTRADO";
    mine.texts[kPlayerTwoYesText] = "S\u00cd - J";
    mine.words[199] = "zanahoria";
    TasksFile back;
    std::vector<std::string> problems;
    ASSERT_TRUE(parseTasksFile(formatTasksFile(mine), "t.toml", back, problems))
        << testing::PrintToString(problems);
    for (int i = 0; i < kTaskCount; ++i) {
        EXPECT_EQ(back.tasks[i].instruction, mine.tasks[i].instruction) << "task " << i;
        EXPECT_EQ(back.tasks[i].question, mine.tasks[i].question) << "task " << i;
    }
    EXPECT_EQ(back.texts, mine.texts);
    EXPECT_EQ(back.words, mine.words);
    EXPECT_EQ(tasksFingerprint(back), tasksFingerprint(mine));
    EXPECT_NE(tasksFingerprint(back), tasksFingerprint(builtInTasksFile()));
}

TEST(TasksFile, FingerprintFollowsEveryTextAndItsPlace) {
    const std::string builtIn = tasksFingerprint(builtInTasksFile());
    EXPECT_EQ(builtIn.size(), 16u);
    EXPECT_EQ(builtIn.find_first_not_of("0123456789abcdef"), std::string::npos);
    // Kiosks that recorded the built-in game before texts and words could
    // change still agree with it.
    EXPECT_EQ(builtIn, "3e6c29d95b976be9");
    TasksFile moved = builtInTasksFile();
    // The last character of the instruction moves to the front of the question, so the two joined
    // together read as before. A fingerprint that ran the texts together without a border would
    // not notice. The question is built first, because pop_back then drops the character that
    // back() reads.
    moved.tasks[3].question = moved.tasks[3].instruction.back() + moved.tasks[3].question;
    moved.tasks[3].instruction.pop_back(); // the same bytes, one moved across the border
    EXPECT_NE(tasksFingerprint(moved), builtIn);
    TasksFile swapped = builtInTasksFile();
    // This holds only while built-in tasks 12 and 25 have the same instruction and question;
    // rewording one of them makes the swap a real change.
    std::swap(swapped.tasks[12], swapped.tasks[25]); // equal texts: the same tasks
    EXPECT_EQ(tasksFingerprint(swapped), builtIn);
    // Any text and any word count; so does which text a string stands in.
    TasksFile text = builtInTasksFile();
    text.texts[kGoodLuckText] = "Suerte";
    TasksFile otherText = builtInTasksFile();
    otherText.texts[kConfirmedText] = "Suerte";
    TasksFile word = builtInTasksFile();
    word.words[0] = "zanahoria";
    TasksFile swappedWords = builtInTasksFile();
    std::swap(swappedWords.words[0], swappedWords.words[1]);
    // Five fingerprints give ten pairs, and no two may agree. The same "Suerte" in two different
    // slots shows that the slot counts, and the swapped words show that the order of the list
    // does.
    const std::vector<std::string> prints = {builtIn, tasksFingerprint(text),
                                             tasksFingerprint(otherText), tasksFingerprint(word),
                                             tasksFingerprint(swappedWords)};
    for (size_t i = 0; i < prints.size(); ++i)
        for (size_t j = i + 1; j < prints.size(); ++j)
            EXPECT_NE(prints[i], prints[j]) << i << " and " << j;
}

// One case of a refused file. The expected problems are worked out from the edited text, not
// written with fixed line numbers, so cases keep working when the built-in file gains or loses
// lines above the edit.
struct BadFile {
    const char* name;
    std::function<std::string(const std::string&)> make;                  // from the built-in file
    std::function<std::vector<std::string>(const std::string&)> problems; // of the made file
};

// One whole task exactly as formatTasksFile prints it, blank line included, so that removing it
// leaves a well-formed file. It is the third of the friends chain, index 11 (9 + 2), hence "task
// 3" in the messages below.
const std::string kHug = "[[friends]]\ninstruction = \"Hug.\"\nquestion = \"Did you hug?\"\n\n";

const BadFile kBadFiles[] = {
    {"TooFewTasks", [](const std::string& f) { return replaced(f, kHug, ""); },
     [](const std::string& f) {
         // A wrong count is reported at the chain's first header, wherever the surplus or the gap
         // is. Friends run from 9 to 16, so 8 tasks are needed and the edit leaves 7.
         return std::vector<std::string>{"t.toml:" + std::to_string(lineOf(f, "[[friends]]")) +
                                         ": [[friends]] has 7 tasks; the FRIENDS chain has 8"};
     }},
    {"TooManyTasks",
     [](const std::string& f) {
         return f + "\n[[strangers]]\ninstruction = \"Wave.\"\nquestion = \"Did you wave?\"\n";
     },
     [](const std::string& f) {
         // The extra task stands at the end of the file, yet the line expected is that of the
         // first [[strangers]] header. The chain is 23 to 28, six tasks, and the addition makes
         // seven.
         return std::vector<std::string>{"t.toml:" + std::to_string(lineOf(f, "[[strangers]]")) +
                                         ": [[strangers]] has 7 tasks; the STRANGERS chain has 6"};
     }},
    {"ChainMissing",
     [](const std::string& f) {
         std::string text;
         bool skipping = false;
         size_t start = 0;
         while (start < f.size()) {
             const size_t end = f.find('\n', start);
             const std::string line = f.substr(start, end - start);
             // rfind with position 0 is a starts-with test. The decision is taken anew at each
             // header and kept for the lines under it, so all the [[family]] tasks go and the next
             // table's header switches copying on again.
             if (line.rfind("[", 0) == 0)
                 skipping = line == "[[family]]";
             if (!skipping)
                 text += line + "\n";
             start = end + 1;
         }
         return text;
     },
     [](const std::string&) {
         // With no header left there is no line to point to, so the message carries the file name
         // alone.
         return std::vector<std::string>{"t.toml: no [[family]] tasks; the FAMILY chain has 6"};
     }},
    {"UnknownTable",
     [](const std::string& f) { return f + "\n[bonus]\ninstruction = \"Jump.\"\n"; },
     [](const std::string& f) {
         return std::vector<std::string>{
             "t.toml:" + std::to_string(lineOf(f, "[bonus]")) +
             ": unknown key 'bonus'; a tasks file holds words, [texts], [partner], [[lovers]], "
             "[[friends]], "
             "[[family]] and [[strangers]]"};
     }},
    {"UnknownKeyAndMissingText",
     [](const std::string& f) {
         return replaced(f, "question = \"Did you hug?\"", "questoin = \"Did you hug?\"");
     },
     [](const std::string& f) {
         // One misspelt key makes two problems: the task lacks its question, reported at its
         // header, and the unknown key is reported where it stands. The header is the third
         // [[friends]]; the instruction follows it, then the key, hence header + 2.
         const int header = lineOf(f, "[[friends]]", 3);
         return std::vector<std::string>{
             "t.toml:" + std::to_string(header) + ": [[friends]] task 3 has no question",
             "t.toml:" + std::to_string(header + 2) +
                 ": unknown key 'questoin' in [[friends]] task 3; a task has an instruction and "
                 "a question"};
     }},
    {"TextNotAString",
     [](const std::string& f) {
         // A bare 3 is valid TOML, so the parser lets it through and the refusal has to come from
         // the check on the value's type.
         return replaced(f, "question = \"Did you hug?\"", "question = 3");
     },
     [](const std::string& f) {
         return std::vector<std::string>{"t.toml:" + std::to_string(lineOf(f, "question = 3")) +
                                         ": the question of [[friends]] task 3 is not a text in "
                                         "quotes"};
     }},
    {"EmptyText",
     [](const std::string& f) {
         return replaced(f, "instruction = \"Hug.\"", "instruction = \"\"");
     },
     [](const std::string& f) {
         return std::vector<std::string>{
             "t.toml:" + std::to_string(lineOf(f, "instruction = \"\"")) +
             ": the instruction of [[friends]] task 3 is empty"};
     }},
    {"PartnerAsAnArray",
     [](const std::string& f) { return replaced(f, "[partner]", "[[partner]]"); },
     [](const std::string& f) {
         return std::vector<std::string>{"t.toml:" + std::to_string(lineOf(f, "[[partner]]")) +
                                         ": partner must be one table, [partner]"};
     }},
    {"WordTooLong",
     [](const std::string& f) {
         // The long word has 26 characters. Cut at the line width of 18 it gives
         // "unconditionallyand" and the remaining 8, "forever.", which the message shows so that
         // the organiser sees the effect.
         return replaced(f, "\"Hug.\"", "\"Hug unconditionallyandforever.\"");
     },
     [](const std::string& f) {
         return std::vector<std::string>{
             "t.toml:" +
             std::to_string(lineOf(f, "instruction = \"Hug unconditionallyandforever.\"")) +
             ": the instruction of [[friends]] task 3 has a word longer than a line of 18 "
             "characters; it would be cut: \"Hug\" / \"unconditionallyand\" / \"forever. \""};
     }},
    {"QuestionOverItsLines",
     [](const std::string& f) {
         // Lines break between words at 18 characters: "Did you hug each" is 16, and "other" would
         // make it 22. Carried on to the end this gives six lines, one more than the confirmation
         // screen holds.
         return replaced(f, "\"Did you hug?\"",
                         "\"Did you hug each other for a long time, like old friends who "
                         "have not met for many years?\"");
     },
     [](const std::string& f) {
         // The question itself was edited, so its line is found from the untouched instruction
         // just above it.
         return std::vector<std::string>{
             "t.toml:" + std::to_string(lineOf(f, "instruction = \"Hug.\"") + 1) +
             ": the question of [[friends]] task 3 takes 6 lines; the confirmation screen shows "
             "5: \"Did you hug each\" / \"other for a long\" / \"time, like old\" / \"friends "
             "who have\" / \"not met for many\" / \"years? \""};
     }},
    {"CharactersTheFontLacks",
     [](const std::string& f) {
         // The doubled backslashes put TOML escapes into the file, so the file stays ASCII and the
         // letters appear only once the parser has decoded them.
         return replaced(f, "\"Hug.\"", "\"\\u041e\\u0431\\u043d\\u0438\\u043c\\u0438. \\tHug.\"");
     },
     [](const std::string& f) {
         const std::string line = std::to_string(lineOf(f, "question = \"Did you hug?\"") - 1);
         const std::string start =
             "t.toml:" + line + ": the instruction of [[friends]] task 3 has ";
         // One problem per different character, in order of first appearance: U+0438 occurs twice
         // in the text but is listed once. The tab has no visible form, so its code stands without
         // a letter in brackets.
         std::vector<std::string> out;
         for (const char* c : {"U+041E (\u041e)", "U+0431 (\u0431)", "U+043D (\u043d)",
                               "U+0438 (\u0438)", "U+043C (\u043c)", "U+0009"})
             out.push_back(start + c + ", which the game's font cannot draw");
         return out;
     }},
    // The parser never meets a letter beyond ASCII as it is (see StandIns),
    // yet its messages and the keys name the letters the file holds.
    {"AccentedLetterOutsideQuotes",
     [](const std::string& f) { return replaced(f, "[partner]", "[partner]\n \u00e9"); },
     [](const std::string& f) {
         return std::vector<std::string>{
             "t.toml:" + std::to_string(lineOf(f, " \u00e9")) +
             ":2: not a TOML file: Error while parsing root table: expected keys, tables, "
             "whitespace or comments, saw '\u00e9'"};
     }},
    {"AccentedUnknownKey", [](const std::string& f) { return f + "\n[[\"l\u00f6vers\"]]\n"; },
     [](const std::string& f) {
         return std::vector<std::string>{
             "t.toml:" + std::to_string(lineOf(f, "[[\"l\u00f6vers\"]]")) +
             ": unknown key 'l\u00f6vers'; a tasks file holds words, [texts], [partner], "
             "[[lovers]], "
             "[[friends]], [[family]] and [[strangers]]"};
     }},
    {"PrivateUseEscape",
     [](const std::string& f) { return replaced(f, "\"Hug.\"", "\"Hug \\U000F0001.\""); },
     [](const std::string& f) {
         return std::vector<std::string>{
             "t.toml:" + std::to_string(lineOf(f, "instruction = \"Hug \\U000F0001.\"")) +
             ": an escape of a private-use character (\\U000F..., \\U0010...), which the "
             "game's font cannot draw"};
     }},
    {"NotToml", [](const std::string&) { return std::string("[[lovers]\ninstruction = 1\n"); },
     [](const std::string&) {
         // "[[lovers]" is 9 characters long, so the line break found in place of the second
         // bracket is at column 10.
         return std::vector<std::string>{"t.toml:1:10: not a TOML file: Error while parsing "
                                         "table header: expected ']', saw '\\n'"};
     }},
    {"Empty", [](const std::string&) { return std::string("\n \t\n"); },
     [](const std::string&) {
         return std::vector<std::string>{
             "t.toml: the file is empty; tovaquill-teams --print-tasks prints one to start from"};
     }},
};

TEST(TasksFile, BadFilesAreRefusedWithOneLinePerProblem) {
    const std::string good = builtInFile();
    for (const BadFile& bad : kBadFiles) {
        const std::string text = bad.make(good);
        // Comparing whole vectors checks the number and order of the problems as well as their
        // wording, so a stray follow-on message fails the case too.
        EXPECT_EQ(problemsOf(text), bad.problems(text)) << bad.name;
    }
}

std::string times(const std::string& piece, int n) {
    std::string out;
    for (int i = 0; i < n; ++i)
        out += piece;
    return out;
}

// A key of `parts` dotted parts.
std::string dottedKey(int parts) {
    return "a" + times(".a", parts - 1);
}

std::string nestedArrays(int depth) {
    return times("[", depth) + times("]", depth);
}

const std::string kByteOrderMark = "\xEF\xBB\xBF";
const std::string kDeepKey =
    ": a key of more than 16 dotted parts, far more than a tasks file needs";
const std::string kDeepNesting =
    ": values nested more than 16 deep (arrays and inline tables), far "
    "more than a tasks file needs";

std::string unknownKey(const std::string& f, const std::string& line, const std::string& key) {
    return "t.toml:" + std::to_string(lineOf(f, line)) + ": unknown key '" + key +
           "'; a tasks file holds words, [texts], [partner], [[lovers]], [[friends]], [[family]] "
           "and [[strangers]]";
}

// The bounds the parser is kept within, each refused with one line, and
// what is within them read as before.
const BadFile kBoundedFiles[] = {
    {"DeepKey", [](const std::string&) { return dottedKey(200000) + " = 1\n"; },
     [](const std::string&) { return std::vector<std::string>{"t.toml:1" + kDeepKey}; }},
    {"DeepKeyInAHeader",
     [](const std::string& f) { return f + "\n[" + dottedKey(17) + "]\nx = 1\n"; },
     [](const std::string& f) {
         return std::vector<std::string>{
             "t.toml:" + std::to_string(lineOf(f, "[" + dottedKey(17) + "]")) + kDeepKey};
     }},
    {"QuotedDeepKey",
     [](const std::string& f) { return f + "\n\"a\"" + times(" . 'a'", 16) + " = 1\n"; },
     [](const std::string& f) {
         return std::vector<std::string>{
             "t.toml:" + std::to_string(lineOf(f, "\"a\"" + times(" . 'a'", 16) + " = 1")) +
             kDeepKey};
     }},
    {"KeyAtTheBound", [](const std::string& f) { return dottedKey(16) + " = 1\n" + f; },
     [](const std::string& f) {
         return std::vector<std::string>{unknownKey(f, dottedKey(16) + " = 1", "a")};
     }},
    {"DeepNesting", [](const std::string&) { return "x = " + nestedArrays(200000) + "\n"; },
     [](const std::string&) { return std::vector<std::string>{"t.toml:1" + kDeepNesting}; }},
    {"DeepInlineTables",
     [](const std::string& f) { return f + "\nx = [\n" + times("{a=", 16) + "1\n"; },
     [](const std::string& f) {
         return std::vector<std::string>{"t.toml:" + std::to_string(lineOf(f, "x = [") + 1) +
                                         kDeepNesting};
     }},
    {"NestingAtTheBound", [](const std::string& f) { return "x = " + nestedArrays(16) + "\n" + f; },
     [](const std::string& f) {
         return std::vector<std::string>{unknownKey(f, "x = " + nestedArrays(16), "x")};
     }},
    // Dots and brackets in comments and in texts of every kind of quotes are
    // no keys and no nesting.
    {"DotsAndBracketsInTextsCountForNothing",
     [](const std::string& f) {
         std::string text = replaced(f, "\"Hug.\"", "\"\\\" " + times("[ ", 17) + "\"");
         text =
             replaced(text, "good_luck = \"Good Luck!\"", "good_luck = '" + times(".", 17) + "'");
         text = replaced(text, "title = \"TOVAQUILL\\nGAME\"",
                         "title = \"\"\"TOVAQUILL\n" + times("[", 17) + "\"\"\"");
         text = replaced(text, "welcome_to = \"to\\nTovaquill Game\"",
                         "welcome_to = '''to\n" + times("{", 17) + "'''");
         text = replaced(text, "confirmed = \"confirmed.\"",
                         "confirmed = \"\"\"" + times(".", 17) + "\"\"\"\"");
         return "# " + dottedKey(40) + nestedArrays(40) + "\n" + text;
     },
     [](const std::string&) { return std::vector<std::string>{}; }},
    {"ByteOrderMark", [](const std::string& f) { return kByteOrderMark + f; },
     [](const std::string&) { return std::vector<std::string>{}; }},
    {"ByteOrderMarkKeepsLinesAndColumns",
     [](const std::string&) { return kByteOrderMark + "[[lovers]\ninstruction = 1\n"; },
     [](const std::string&) {
         return std::vector<std::string>{"t.toml:1:10: not a TOML file: Error while parsing "
                                         "table header: expected ']', saw '\\n'"};
     }},
    {"ByteOrderMarkAlone", [](const std::string&) { return kByteOrderMark + "\n"; },
     [](const std::string&) {
         return std::vector<std::string>{
             "t.toml: the file is empty; tovaquill-teams --print-tasks prints one to start from"};
     }},
    {"LargestFile",
     [](const std::string& f) {
         return f + "#" + std::string(kTasksFileMaxBytes - f.size() - 2, 'x') + "\n";
     },
     [](const std::string&) { return std::vector<std::string>{}; }},
    {"HugeFile",
     [](const std::string& f) {
         return f + "#" + std::string(kTasksFileMaxBytes - f.size() - 1, 'x') + "\n";
     },
     [](const std::string&) {
         return std::vector<std::string>{
             "t.toml: the file is 1048577 bytes; a tasks file is at most 1048576 (1 MiB), far more "
             "than any event's tasks need"};
     }},
    {"ManyProblems",
     [](const std::string& f) {
         std::string text;
         for (int i = 0; i < 80; ++i)
             text += "k" + std::to_string(i) + " = 1\n";
         return text + f;
     },
     [](const std::string& f) {
         std::vector<std::string> out;
         for (int i = 0; i < 50; ++i) {
             const std::string key = "k" + std::to_string(i);
             out.push_back(unknownKey(f, key + " = 1", key));
         }
         out.push_back("t.toml: 30 more problems after these");
         return out;
     }},
};

TEST(TasksFile, TheParserIsKeptWithinBounds) {
    const std::string good = builtInFile();
    for (const BadFile& bounded : kBoundedFiles) {
        const std::string text = bounded.make(good);
        EXPECT_EQ(problemsOf(text), bounded.problems(text)) << bounded.name;
    }
}

// A file too large is refused before it is read: this one would take 2 GiB.
TEST(TasksFile, AHugeFileIsNotRead) {
    TempWorkDir dir;
    writeFile("tasks.toml", "");
    std::filesystem::resize_file("tasks.toml", uintmax_t{2} << 30); // sparse: no room on the disk
    TasksFile file;
    std::vector<std::string> problems;
    EXPECT_EQ(loadTasksFile("tasks.toml", "tasks.toml", file, problems), TasksFileOutcome::Refused);
    EXPECT_EQ(problems, std::vector<std::string>{
                            "tasks.toml: the file is 2147483648 bytes; a tasks file is at most "
                            "1048576 (1 MiB), far more than any event's tasks need"});
}

// A file's screen texts and words refused, each by one edit of a file that
// holds them all; `problem` follows "t.toml:LINE: ", LINE being that of
// `at` in the edited file.
struct BadWording {
    const char* name;
    const char* from;
    const char* to;
    // A piece of the line the problem is reported on. It must be present in the edited file, as
    // the search for it in the test has no other end. For a wrong word count it is the line where
    // the list opens.
    const char* at;
    const char* problem;
};

const BadWording kBadWordings[] = {
    {"TextTooWide", "new_game = \"NEW GAME\"", "new_game = \"NUEVA PARTIDA YA MISMO\"",
     "new_game = \"NUEVA PARTIDA YA MISMO\"",
     "the text new_game, \"NUEVA PARTIDA YA MISMO\", is 22 characters wide; a menu option "
     "(within its brackets) has room for 18"},
    {"LineOfATextTooWide", "title = \"TOVAQUILL\\nGAME\"",
     "title = \"EL JUEGO\\nDE TOVAQUILL PARA TODOS\"",
     "title = \"EL JUEGO\\nDE TOVAQUILL PARA TODOS\"",
     "the text title on its line 2, \"DE TOVAQUILL PARA TODOS\", is 23 characters wide; the "
     "title screen has room for 20"},
    {"TextTooLong", "good_luck = \"Good Luck!\"", "good_luck = \"\"\"\n\u00a1Suerte!\nMucha!\"\"\"",
     "good_luck = \"\"\"",
     "the text good_luck takes 2 lines; the good-luck screen has room for 1 line"},
    {"ColumnTooWide", "player_2_yes = \"YES - J\"", "player_2_yes = \"S\u00cd, S\u00cd - J\"",
     "player_2_yes = \"S\u00cd, S\u00cd - J\"",
     "the text player_2_yes, \"S\u00cd, S\u00cd - J\", is 10 characters wide; a player's column "
     "has room for 9"},
    {"CharacterTheFontLacks", "to_team = \"TO TEAM\"", "to_team = \"AL EQUIPO \u2665\"",
     "to_team = \"AL EQUIPO \u2665\"",
     "the text to_team has U+2665 (\u2665), which the game's font cannot draw"},
    {"EmptyText", "confirmed = \"confirmed.\"", "confirmed = \"\"", "confirmed = \"\"",
     "the text confirmed is empty"},
    {"UnknownText", "[texts]\n", "[texts]\nhello = \"Hola\"\n", "hello = \"Hola\"",
     "unknown key 'hello' in [texts]; tovaquill-teams --print-tasks lists every text's key"},
    {"NotAText", "good_luck = \"Good Luck!\"", "good_luck = 7", "good_luck = 7",
     "the text good_luck is not a text in quotes"},
    {"199Words", "\"angle\", \"ant\",", "\"ant\",", "words = [",
     "words has 199 words; the game needs exactly 200, since the save file keeps each team's "
     "word by its number"},
    {"201Words", "\"angle\", \"ant\",", "\"angle\", \"angel\", \"ant\",", "words = [",
     "words has 201 words; the game needs exactly 200, since the save file keeps each team's "
     "word by its number"},
    {"DuplicateWord", "\"wire\", \"worm\",", "\"wire\", \"ant\",", "\"wire\", \"ant\",",
     "word 200, \"ant\", is word 2 already; each must be different"},
    {"Capital", "\"angle\", \"ant\",", "\"Angle\", \"ant\",", "\"Angle\", \"ant\",",
     "word 1, \"Angle\", has \"A\": a code word is lower-case letters a to z only, as players "
     "type it"},
    {"Digit", "\"angle\", \"ant\",", "\"angle2\", \"ant\",", "\"angle2\", \"ant\",",
     "word 1, \"angle2\", has \"2\": a code word is lower-case letters a to z only, as players "
     "type it"},
    {"Accent", "\"angle\", \"ant\",", "\"\u00e1ngulo\", \"ant\",", "\"\u00e1ngulo\", \"ant\",",
     "word 1, \"\u00e1ngulo\", has \"\u00e1\": a code word is lower-case letters a to z only, "
     "as players type it"},
    {"EmptyWord", "\"angle\", \"ant\",", "\"\", \"ant\",", "\"\", \"ant\",",
     "word 1, \"\", is empty"},
    {"WordTooLong", "\"angle\", \"ant\",", "\"angleofthesun\", \"ant\",",
     "\"angleofthesun\", \"ant\",",
     "word 1, \"angleofthesun\", has 13 letters; a code word has at most 12, so that with its "
     "number it fits the prompt and the welcome"},
    {"OperatorWord", "\"angle\", \"ant\",", "\"zorp\", \"ant\",", "\"zorp\", \"ant\",",
     "word 1, \"zorp\", is the operator word, which ends the game"},
    {"NotAWord", "\"angle\", \"ant\",", "1, \"ant\",", "1, \"ant\",",
     "word 1 is not a word in quotes"},
    {"NotAList", "words = [", "words = \"angle\"", "words = \"angle\"",
     "words must be a list of 200 code words in quotes"},
};

// The 1-based line of `text` that first holds `part` (of one line), or 0
// after a failure when none does.
int lineHolding(const std::string& text, const std::string& part) {
    const size_t at = text.find(part);
    if (at == std::string::npos) {
        ADD_FAILURE() << "no line holds " << part;
        return 0;
    }
    return 1 + static_cast<int>(std::count(text.begin(), text.begin() + at, '\n'));
}

TEST(TasksFile, TextsAndWordsAreRefusedWhereTheyCannotServe) {
    const std::string good = builtInFile();
    for (const BadWording& bad : kBadWordings) {
        std::string text = good;
        if (std::string(bad.name) == "NotAList") // the whole list goes
            text.erase(text.find(bad.from) + std::string(bad.from).size(),
                       text.find("\n]\n") + 2 - text.find(bad.from) - std::string(bad.from).size());
        text = replaced(text, bad.from, bad.to);
        const int line = lineHolding(text, bad.at);
        EXPECT_EQ(problemsOf(text),
                  std::vector<std::string>{"t.toml:" + std::to_string(line) + ": " + bad.problem})
            << bad.name;
    }
}

// The operator word in play may be any typeable text; a word that would make
// it a code name is refused too.
TEST(TasksFile, AWordThatMakesTheOperatorWordACodeNameIsRefused) {
    // "angle7" is the built-in word "angle" with the number 7, the form a team's code name takes.
    // The built-in file itself is unchanged and is refused purely because of the operator word in
    // play.
    operatorWord = "angle7";
    const std::string text = builtInFile();
    EXPECT_EQ(
        problemsOf(text),
        std::vector<std::string>{
            "t.toml:" + std::to_string(lineOf(text, "words = [") + 1) +
            ": word 1, \"angle\", would make the operator word \"angle7\" a team's code name"});
    operatorWord = kDefaultOperatorWord;
}

// Every character beyond ASCII reaches the parser as a stand-in, and there
// are as many stand-ins as two planes hold, less their two non-characters
// each: a file may hold that many different characters, and one more is
// refused. Falling order, the worst for a list kept sorted.
TEST(TasksFile, AsManyDifferentCharactersAsThereAreStandIns) {
    // Twice 65536 less 2, which is 131068.
    constexpr char32_t kStandIns = 2 * 0xFFFE;
    std::string comment = "# ";
    // Takes 131068 different characters from U+10FFFF down to U+F0004. U+10000, added further
    // down, is not among them and so is the one too many.
    for (char32_t c = 0x10FFFF; c > 0x10FFFF - kStandIns; --c)
        comment += utf8(c);
    // A file holding just a comment is refused anyway for what it lacks, so the test asks for the
    // same problems as a bare comment gives, not for none.
    EXPECT_EQ(problemsOf(comment + "\n"), problemsOf("#\n")) << "read like a file without them";
    EXPECT_EQ(problemsOf(comment + utf8(0x10000) + "\n"),
              std::vector<std::string>{"t.toml: not a tasks file: too many different characters"});
}

// A refused file puts none of its texts in play.
TEST(TasksFile, ARefusedFileLeavesTheTasksInPlay) {
    TempWorkDir dir;
    writeFile("tasks.toml", replaced(builtInFile(), kHug, ""));
    TasksFile file;
    std::vector<std::string> problems;
    EXPECT_EQ(loadTasksFile("tasks.toml", "tasks.toml", file, problems), TasksFileOutcome::Refused);
    EXPECT_EQ(problems.size(), 1u);
    // Index 11 is the task missing from the refused file; it must still read as before.
    EXPECT_EQ(taskAt(11).instruction, "Hug.");
}

TEST(TasksFile, MissingFileDirectoryAndAcceptedFile) {
    TempWorkDir dir;
    TasksFile file;
    std::vector<std::string> problems;
    // A file that is not there has an outcome of its own and adds no problem, unlike one that
    // exists but cannot be read.
    EXPECT_EQ(loadTasksFile("tasks.toml", "tasks.toml", file, problems), TasksFileOutcome::Missing);
    EXPECT_TRUE(problems.empty());
    // A directory under the file's name exists but cannot be read as a file, so it counts as
    // refused, with the system's own reason in the message.
    std::filesystem::create_directory("tasks.toml");
    EXPECT_EQ(loadTasksFile("tasks.toml", "tasks.toml", file, problems), TasksFileOutcome::Refused);
    EXPECT_EQ(problems, std::vector<std::string>{"tasks.toml: cannot read the tasks file: Is a "
                                                 "directory"});
    writeFile("mine.toml", replaced(builtInFile(), "\"Hug.\"", "\"Abra\u00e7o.\""));
    EXPECT_EQ(loadTasksFile("mine.toml", "mine.toml", file, problems), TasksFileOutcome::Accepted);
    EXPECT_EQ(file.tasks[11].instruction, "Abra\u00e7o.");
}

// The checker's limits against the screens themselves: an instruction of
// seven lines and a question of five, with accented letters, stand whole
// where the game draws them.
class TextsAtTheLimits : public ScreenTest {
  protected:
    void SetUp() override {
        ScreenTest::SetUp();
        TasksFile file = builtInTasksFile();
        // A reference into `file`, so after the parse below it shows the texts as read back, and
        // those are what the tests measure and draw.
        TaskSet& tasks = file.tasks;
        tasks[13] = {"Dan\u00e7ai com a av\u00f3 da noiva durante uma can\u00e7\u00e3o inteira, "
                     "sem pisar os p\u00e9s dela, e depois agrade\u00e7am \u00e0 m\u00fasica.",
                     "Dan\u00e7aram com a av\u00f3 da noiva uma can\u00e7\u00e3o inteira sem "
                     "pisar os p\u00e9s dela nem uma vez?"};
        std::vector<std::string> problems;
        // The file is printed to text before it is overwritten by the parse. Passing here proves
        // that the checker accepts the long texts; the drawing tests would prove little about its
        // limits otherwise.
        ASSERT_TRUE(parseTasksFile(formatTasksFile(file), "t.toml", file, problems))
            << testing::PrintToString(problems);
        // Exactly seven and five lines, so the texts sit at the limits and not below them. If the
        // wrapping or the width changes, this fails before the screens are blamed.
        ASSERT_EQ(wrapLines(tasks[13].instruction, kTaskTextWidth).size(), 7u);
        ASSERT_EQ(wrapLines(tasks[13].question, kTaskTextWidth).size(), 5u);
        useTasks(tasks);
        addTeam(2, 7, 13, 3);
    }
    // The tasks in play are shared by the whole test program, and tests such as those of the
    // catalogue expect the built-in texts.
    void TearDown() override { useTasks(builtInTasks()); }
    // The wrapped lines of `text` from `top`, as glyphs on the canvas.
    static std::vector<ExpectedText> lines(const std::string& text, int top) {
        std::vector<ExpectedText> out;
        // Uses the game's own wrapping and puts a line every 10 pixels: with top 50, seven lines
        // stand at 50, 60 and so on to 110.
        for (const std::string& line : wrapLines(text, kTaskTextWidth)) {
            out.push_back({line, 10, top, makecol(100, 100, 100)});
            top += 10;
        }
        return out;
    }
};

TEST_F(TextsAtTheLimits, InstructionShowsWholeOnTheTaskScreen) {
    currentState = GS_GAME_DESCRIPTION;
    std::vector<ExpectedText> expected = lines(taskAt(13).instruction, 50);
    // The last line starts at 110 and its glyphs are 8 high, so it needs the canvas to reach at
    // least 118.
    ASSERT_LE(expected.back().top + 8, kCanvasH);
    // The screen runs its own loop until it ends, so the canvas has to be checked from inside, by
    // a callback set up before the screen is started.
    tickByTick([&](int n) {
        if (n == 41) {
            EXPECT_TRUE(glyphsShown(expected));
        }
    });
    runMessageScreen(kDescription);
}

TEST_F(TextsAtTheLimits, QuestionShowsWholeAboveTheAnswers) {
    currentState = GS_GAME_CONFIRMATION;
    // Five lines from 25 end at 65 + 8 = 73, just above the player headings at 78; a sixth would
    // run into them.
    std::vector<ExpectedText> expected = lines(taskAt(13).question, 25);
    expected.push_back({"PLAYER 1", 5, 78, makecol(100, 100, 100)});
    // Eight characters of 8 pixels are 64 wide, so the heading starts at 91 to end at the right
    // edge, 155.
    expected.push_back({"PLAYER 2", 155 - 64, 78, makecol(100, 100, 100)});
    tickByTick([&](int n) {
        if (n == 1) {
            EXPECT_TRUE(glyphsShown(expected));
            // Ends the screen once the first update has been checked; without it the screen would
            // wait for answers or its time limit. The key is released after the screen returns so
            // that it does not stay held.
            hold(KEY_ESC);
        }
    });
    confirmationScreen();
    release(KEY_ESC);
}

} // namespace
