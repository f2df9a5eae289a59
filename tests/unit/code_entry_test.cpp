// The code-word entry screen: its line editor, its idle limit, the look-up of
// the typed code name and the operator word.
#include "app/main_loop.h"
#include "fake_platform.h"
#include "fake_store.h"
#include "picture.h"
#include "screen_test.h"
#include "screens/code_entry.h"
#include "screens/screens.h"
#include "screens/visit.h"

#include <algorithm>
#include <allegro.h>
#include <cstdlib>
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace {

using Key = std::pair<int, int>; // character, scancode

// The cast keeps a character above 127 from becoming a negative code on platforms where char is
// signed.
std::vector<Key> text(const std::string& s) {
    std::vector<Key> keys;
    for (char c : s)
        keys.push_back({static_cast<unsigned char>(c), scancodeOf(c)});
    return keys;
}
// Lets a table row read as a typing sequence: text("abc") + kBackspace is four keys. The left side
// is taken by value, so the shared key constants are not changed when they come first.
std::vector<Key> operator+(std::vector<Key> a, const std::vector<Key>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
// These key constants stand above kEdits because globals in one source file are initialised in
// order, and kEdits copies them.
const std::vector<Key> kBackspace{{8, KEY_BACKSPACE}};
const std::vector<Key> kDelete{{127, KEY_DEL}};
const std::vector<Key> kEnter{{13, KEY_ENTER}};

// `keys` go in; `submitted` and `text` are the expected return value of editEntryText() and the
// line it leaves.
struct EditCase {
    const char* name;
    std::vector<Key> keys;
    bool submitted;
    std::string text;
};

// The limit is 17 characters. In the row that makes room, a to q fill the line and r is dropped,
// so Backspace removes q, not r, and z takes its place. The row names become test names, so they
// hold letters and digits only.
const EditCase kEdits[] = {
    {"LettersAreLowerCased", text("Apple2"), false, "apple2"},
    {"DigitsAndLetters", text("a1B2c3"), false, "a1b2c3"},
    {"SeventeenCharactersFit", text("abcdefghijklmnopq"), false, "abcdefghijklmnopq"},
    {"TheEighteenthIsDropped", text("abcdefghijklmnopqrs"), false, "abcdefghijklmnopq"},
    {"BackspaceRemovesTheLast", text("abc") + kBackspace, false, "ab"},
    {"BackspaceOnEmptyText", kBackspace + text("a"), false, "a"},
    {"BackspaceAfterTheLimitMakesRoom", text("abcdefghijklmnopqr") + kBackspace + text("z"), false,
     "abcdefghijklmnopz"},
    {"DeleteAtTheEndChangesNothing", text("abc") + kDelete, false, "abc"},
    {"EnterOnEmptyTextIsIgnored", kEnter + text("x"), false, "x"},
    {"EnterSubmits", text("Ant") + kEnter, true, "ant"},
    {"SpacePunctuationAndArrowsAreIgnored",
     text("a b/c-d.") + std::vector<Key>{{0, KEY_LEFT}, {0, KEY_UP}, {27, KEY_ESC}, {0xe9, 0}},
     false, "abcd"},
};

void PrintTo(const EditCase& c, std::ostream* out) {
    *out << c.name;
}

class LineEditor : public testing::TestWithParam<EditCase> {
  protected:
    // The line and its display are globals that keep the last test's text, so each test starts
    // from an empty line, shown as a bare cursor.
    void SetUp() override {
        resetWorld();
        entryText.clear();
        entryDisplay = "_";
    }
};

TEST_P(LineEditor, EditsTheText) {
    const EditCase& c = GetParam();
    // All keys are queued before the one call below, so that call has to work through the whole
    // queue.
    for (const Key& k : c.keys)
        typeKey(k.first, k.second);
    EXPECT_EQ(editEntryText(), c.submitted);
    EXPECT_EQ(entryText, c.text);
    // A submit returns at once, without refreshing the display or reading on, so these two checks
    // hold only for a line still being edited.
    if (!c.submitted) {
        EXPECT_EQ(entryDisplay, c.text + "_");
        EXPECT_TRUE(fake.typed.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Keys, LineEditor, testing::ValuesIn(kEdits),
                         [](const auto& info) { return std::string(info.param.name); });

// The display is still the "_" from SetUp although the text is "ab", and the c typed after Enter
// stays in the queue.
TEST_F(LineEditor, EnterLeavesTheKeysAfterItAndTheDisplayAsItWas) {
    typeLine("ab");
    typeKey('c', KEY_C);
    EXPECT_TRUE(editEntryText());
    EXPECT_EQ(entryText, "ab");
    EXPECT_EQ(entryDisplay, "_");
    EXPECT_EQ(fake.typed.size(), 1u);
}

// Time moves on by one before each group, so the clock matches only if that very group restarted
// it. The groups cover keys that change the line and keys that are ignored, such as Enter, which
// arrives after two Backspaces have emptied the line.
TEST_F(LineEditor, EveryKeyRestartsTheIdleClock) {
    const std::vector<std::vector<Key>> keys{
        text("q"), text("r"), kBackspace,    kBackspace,       kDelete,
        kEnter,    text(" "), {{0, KEY_UP}}, text("12345678"), text("9abcdefghijk")};
    for (const auto& k : keys) {
        fake.now += 1;
        for (const Key& one : k)
            typeKey(one.first, one.second);
        editEntryText();
        EXPECT_EQ(entryClock.since, fake.now);
    }
    // Eight digits and then twelve more characters make 20, so the last three, i, j and k, found
    // no room.
    EXPECT_EQ(entryText.size(), 17u) << "the last keys were dropped, yet restarted the clock";
}

// An update that finds no key must not count as activity, or the idle limit would never be
// reached.
TEST_F(LineEditor, NoKeyLeavesTheIdleClock) {
    entryClock.since = 5;
    EXPECT_FALSE(editEntryText());
    EXPECT_EQ(entryClock.since, 5);
}

// The screen, tick by tick.
class CodeEntry : public OneScreenTest<enterTeamNameScreen> {
  protected:
    void SetUp() override {
        OneScreenTest::SetUp();
        // Set after the base set-up. The teams below take positions 0, 1 and 2, which the tests
        // expect in visit.team.storeKey.
        currentState = GS_CONTINUE_ENTERTEAMNAME;
        addTeam(0, 0, 9);  // angle
        addTeam(1, 0, -1); // ant, finished
        addTeam(2, 2, 13); // apple2
        // No position is -1, so a test can tell whether the look-up chose a team.
        visit.team.storeKey = -1;
    }
    // A look-up can print to standard output, so the screen runs under capture and the tests
    // compare exactly what was written.
    std::string runCapturingStdout(const std::vector<Step>& steps) {
        testing::internal::CaptureStdout();
        run(steps);
        return testing::internal::GetCapturedStdout();
    }
};

// Each step checks the picture first and then types, so its keys appear in the next step's
// picture. The first one shows a bare cursor, which proves that the leftover text is dropped on
// entry.
TEST_F(CodeEntry, ShowsThePromptAndTheLineBeingTyped) {
    const int white = makecol(255, 255, 255);
    const int black = makecol(0, 0, 0);
    entryText = "leftover"; // from an earlier visit
    run({{1,
          [&] {
              EXPECT_TRUE(canvasShows(
                  black, {centred("enter codeword:", 40, white, black), centred("_", 60, white)}));
              for (const Key& k : text("Apple2"))
                  typeKey(k.first, k.second);
          }},
         {2,
          [&] {
              EXPECT_TRUE(canvasShows(black, {centred("enter codeword:", 40, white, black),
                                              centred("apple2_", 60, white)}));
              // Six characters are already there, so 11 of these 15 fit and l to o are dropped.
              for (const Key& k : text("abcdefghijklmno"))
                  typeKey(k.first, k.second);
          }},
         {3, [&] {
              EXPECT_TRUE(canvasShows(black, {centred("enter codeword:", 40, white, black),
                                              centred("apple2abcdefghijk_", 60, white)}));
              // Escape ends the screen without another update, so the count stays at 3, whereas
              // typed text is acted on in the update after its step.
              hold(KEY_ESC);
          }}});
    EXPECT_EQ(updates, 3);
}

// The a is read at `start`, so six seconds later the screen still runs and at seven it ends. The
// idle check comes before the keys: "ant" would name a team, yet the text stays "a" and no team is
// chosen.
TEST_F(CodeEntry, SevenIdleSecondsReturnToTheTitle) {
    run({{1, [] { typeKey('a', KEY_A); }},
         {3, [this] { fake.now = start + 6; }},
         {4, [this] {
              EXPECT_FALSE(screenDone);
              fake.now = start + 7;
              typeLine("ant"); // in the same tick as the time-out: not read
          }}});
    EXPECT_EQ(updates, 5);
    EXPECT_EQ(next, GS_INTRO_GAMENAME);
    EXPECT_EQ(entryText, "a");
    EXPECT_EQ(visit.team.storeKey, -1);
}

// The space at start + 5 moves the limit to start + 12. At start + 11 more than seven seconds have
// passed since the start but only six since the key, so the screen is still up.
TEST_F(CodeEntry, AKeyRestartsTheIdleTime) {
    run({{2,
          [this] {
              fake.now = start + 5;
              typeKey(' ', KEY_SPACE); // ignored, but a key
          }},
         {3, [this] { fake.now = start + 11; }},
         {4, [this] {
              EXPECT_FALSE(screenDone);
              fake.now = start + 12;
          }}});
    EXPECT_EQ(updates, 5);
    EXPECT_EQ(next, GS_INTRO_GAMENAME);
}

// `teamIndex` is the expected visit.team.storeKey afterwards, -1 when it must stay untouched, and
// `output` is the exact text on standard output.
struct LookUp {
    const char* name;
    std::string typed;
    GameState next;
    int32_t teamIndex;
    std::string output;
};

// Keeps CodeEntry's teams and capture helper and adds the parameter; CodeEntry is already a
// testing::Test, hence WithParamInterface.
class CodeEntryLookUp : public CodeEntry, public testing::WithParamInterface<LookUp> {};

TEST_P(CodeEntryLookUp, RoutesTheTypedName) {
    const LookUp& c = GetParam();
    const std::string output = runCapturingStdout({{2, [&c] { typeLine(c.typed); }}});
    // The line is typed in step 2 and handled in update 3.
    EXPECT_EQ(updates, 3);
    EXPECT_EQ(next, c.next);
    EXPECT_EQ(visit.team.storeKey, c.teamIndex);
    EXPECT_EQ(output, c.output);
}

void PrintTo(const LookUp& c, std::ostream* out) {
    *out << c.name;
}

// Three outcomes share the not-found screen. A finished team is found, so its position 1 is stored
// and nothing is printed. "apple5" is a proper code name without a team, which prints the error
// line. "hello" and "apple0" are no code names at all and are turned away silently.
INSTANTIATE_TEST_SUITE_P(
    Names, CodeEntryLookUp,
    testing::Values(LookUp{"TeamWithATask", "apple2", GS_CONTINUE_WELCOMEBACK, 2, ""},
                    LookUp{"TypedInCapitals", "ANGLE", GS_CONTINUE_WELCOMEBACK, 0, ""},
                    LookUp{"FinishedTeam", "ant", GS_CONTINUE_NAMENOTFOUND, 1, ""},
                    LookUp{"UnknownCodeName", "apple5", GS_CONTINUE_NAMENOTFOUND, -1, "ERRRRRR\n"},
                    LookUp{"NotACodeName", "hello", GS_CONTINUE_NAMENOTFOUND, -1, ""},
                    LookUp{"ZeroSuffixIsNoCodeName", "apple0", GS_CONTINUE_NAMENOTFOUND, -1, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Position 0 is a real team here, so a failed look-up that reset the key to -1 would show.
TEST_F(CodeEntry, NotFoundKeepsTheCurrentTeam) {
    visit.team.storeKey = 0;
    const std::string output = runCapturingStdout({{1, [] { typeLine("bag9"); }}});
    EXPECT_EQ(output, "ERRRRRR\n");
    EXPECT_EQ(visit.team.storeKey, 0);
}

// The word is compared after lower-casing, so "ZoRp" works too, and before any look-up, so the
// store sees no call.
TEST_F(CodeEntry, TheOperatorWordEndsTheGameWithoutALookUp) {
    FakeStore store;
    teamStore = &store;
    for (const char* typed : {"zorp", "ZoRp"}) {
        EXPECT_EQ(runCapturingStdout({{1, [typed] { typeLine(typed); }}}), "") << typed;
        EXPECT_EQ(next, kGameEnds) << typed;
        EXPECT_EQ(updates, 2) << typed;
    }
    EXPECT_TRUE(store.calls.empty());
    EXPECT_EQ(store.finishes, 0) << "the main loop finishes the store, not the screen";
}

// The main loop returns after the store's last save point, which gives a
// shared store still owing progress its last chance to write it. Nothing
// typed after the word is read, even in the same frame.
TEST_F(CodeEntry, TheMainLoopReturnsOnTheOperatorWordAndFinishesTheStore) {
    FakeStore store;
    teamStore = &store;
    playSteps({{1,
                [] {
                    typeLine("zorp");
                    typeLine("apple2");
                    // If the loop ran this second update after the word, `updates` would be 3 and
                    // "apple2" could set the team key to 2.
                    pendingTicks.fetch_add(1); // a second update in the same frame
                }}},
              &updates);
    testing::internal::CaptureStdout();
    mainLoop();
    // The state line is the whole output, so no look-up failure was printed either.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "GS_CONTINUE_ENTERTEAMNAME,0\n");
    EXPECT_EQ(updates, 2);
    EXPECT_EQ(store.finishes, 1);
    EXPECT_TRUE(store.calls.empty());
    EXPECT_EQ(visit.team.storeKey, -1);
}

// The operator word from TOVAQUILL_OPERATOR_WORD.
class OperatorWord : public testing::Test {
  protected:
    void TearDown() override {
        unsetenv("TOVAQUILL_OPERATOR_WORD");
        loadOperatorWord();
    }
    // Loads the word with the variable set to `value` (unset for nullptr);
    // returns what was written to standard error.
    std::string load(const char* value) {
        // The 1 makes setenv replace an existing value, which a second load() in the same test
        // relies on.
        if (value)
            setenv("TOVAQUILL_OPERATOR_WORD", value, 1);
        else
            unsetenv("TOVAQUILL_OPERATOR_WORD");
        testing::internal::CaptureStderr();
        loadOperatorWord();
        return testing::internal::GetCapturedStderr();
    }
};

TEST_F(OperatorWord, DefaultsToZorp) {
    EXPECT_EQ(load(nullptr), "");
    EXPECT_EQ(operatorWord, "zorp");
}

// The longest value has 17 characters, exactly what the entry line can hold.
TEST_F(OperatorWord, TakesATypeableValue) {
    for (const char* value : {"quit7", "7", "abcdefghijklmnopq"}) {
        EXPECT_EQ(load(value), "") << value;
        EXPECT_EQ(operatorWord, value);
    }
}

// Refused: what cannot be typed, and code names, which a team would type
// to log in.
TEST_F(OperatorWord, RefusesAValueThatCannotBeTypedOrIsACodeNameWithOneWarning) {
    // The empty text and the 18 letters have a length that cannot be entered. "Zorp" fails because
    // typed letters are lower-cased and would never match a capital, and the dash, space and
    // exclamation mark are ignored by the line editor. "apple" and "army3" are code names.
    for (const char* value :
         {"", "abcdefghijklmnopqr", "Zorp", "zo-rp", "zo rp", "stop!", "apple", "army3"}) {
        // Sets another word first, so that the "zorp" expected below has to come from the refusal
        // falling back to the default, not from a value that was there all along.
        load("quit7");
        const std::string warning = load(value);
        EXPECT_EQ(std::count(warning.begin(), warning.end(), '\n'), 1) << "'" << value << "'";
        EXPECT_NE(warning.find("TOVAQUILL_OPERATOR_WORD"), std::string::npos);
        EXPECT_EQ(operatorWord, "zorp") << "'" << value << "'";
    }
}

class ConfiguredOperatorWord : public CodeEntry {
  protected:
    // The word is a global, so it is reloaded without the variable; otherwise "quit7" would still
    // end the game in later tests.
    void TearDown() override {
        unsetenv("TOVAQUILL_OPERATOR_WORD");
        loadOperatorWord();
    }
};

TEST_F(ConfiguredOperatorWord, ReplacesZorp) {
    setenv("TOVAQUILL_OPERATOR_WORD", "quit7", 1);
    loadOperatorWord();
    run({{1, [] { typeLine("Quit7"); }}});
    EXPECT_EQ(next, kGameEnds);
    // The old word is now ordinary text. It is no code name, so it leads to the not-found screen
    // and prints nothing.
    EXPECT_EQ(runCapturingStdout({{1, [] { typeLine("zorp"); }}}), "");
    EXPECT_EQ(next, GS_CONTINUE_NAMENOTFOUND);
}

} // namespace
