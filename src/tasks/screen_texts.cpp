/*
 * Holds the table of the game's screen texts, with the room each one has, and the set of texts now
 * shown. One set is built from the table and stays as it is; a second starts as its copy, and
 * useScreenTexts overwrites that one. Readers get references into the second set, so they see
 * whatever was put there last. Nothing here locks, or measures a text against its room: a
 * replacement has to come before other threads read, and the lengths are for the caller to check.
 */
#include "tasks/screen_texts.h"

namespace {

// A menu option is drawn between brackets (the highlighted one) or spaces.
constexpr unsigned kLine = 20;
// The 2 taken off are the brackets or spaces at either end, so an option may fill 20 - 2 = 18
// characters.
constexpr unsigned kOption = kLine - 2;
// A player's column of the confirmation: the two share each line.
constexpr unsigned kColumn = 9;
// "TASK" is followed by the team's number and, above an instruction, a colon.
constexpr unsigned kTaskWord = kLine - 4;

// The one changeable set, made on first use as a copy of the built-in texts. As a function's
// static it is filled whenever it is asked for, even before main. The reference can be written
// through, so it stays inside this namespace.
ScreenTexts& inPlay() {
    static ScreenTexts texts = builtInScreenTexts();
    return texts;
}

} // namespace

// The position of an entry is its ScreenText value: builtInScreenTexts copies by index, and
// readTexts turns a key's position back into an index. An entry out of order would put a text on
// another's screen without any error. One too few still compiles and leaves a last entry of null
// pointers, which no std::string can be made from.
const std::array<TextPlace, kScreenTextCount> TextPlaces = {{
    {"title", "TOVAQUILL\nGAME", "the title screen", kLine, 2, TextAlign::Centre},
    {"press_space", "press space to play", "the attract screens' invitation", kLine, 1,
     TextAlign::Centre},
    {"main_menu", "TOVAQUILL GAME", "a menu's title", kLine, 1, TextAlign::Centre},
    {"new_game", "NEW GAME", "a menu option (within its brackets)", kOption, 1, TextAlign::Centre},
    {"continue", "CONTINUE", "a menu option (within its brackets)", kOption, 1, TextAlign::Centre},
    {"players_menu", "NUMBER OF PLAYERS", "a menu's title", kLine, 1, TextAlign::Centre},
    {"one_player", "1 PLAYER", "a menu option (within its brackets)", kOption, 1,
     TextAlign::Centre},
    {"two_players", "2 PLAYERS", "a menu option (within its brackets)", kOption, 1,
     TextAlign::Centre},
    {"relationship_menu", "SELECT RELATIONSHIP", "a menu's title", kLine, 1, TextAlign::Centre},
    {"lovers", "LOVERS", "a menu option (within its brackets)", kOption, 1, TextAlign::Centre},
    {"friends", "FRIENDS", "a menu option (within its brackets)", kOption, 1, TextAlign::Centre},
    {"family", "FAMILY", "a menu option (within its brackets)", kOption, 1, TextAlign::Centre},
    {"strangers", "STRANGERS", "a menu option (within its brackets)", kOption, 1,
     TextAlign::Centre},
    {"enter_code_word", "enter codeword:", "the code-word prompt", kLine, 1, TextAlign::Centre},
    {"welcome", "Welcome", "the welcome's line above the code name", kLine, 1, TextAlign::Centre},
    {"welcome_back", "Welcome back", "the welcome's line above the code name", kLine, 1,
     TextAlign::Centre},
    {"welcome_to", "to\nTovaquill Game", "the welcome's lines below the code name", kLine, 2,
     TextAlign::Centre},
    {"team_not_found", "TEAM\nNOT\nFOUND", "the screen of a code name no team has", kLine, 3,
     TextAlign::Centre},
    {"get_ready_for", "GET READY FOR", "the line above the task's number", kLine, 1,
     TextAlign::Centre},
    {"task", "TASK", "the task's number line, before \" 99:\"", kTaskWord, 1, TextAlign::Centre},
    {"log_in_again_as", "Log in again as", "the line above the code name", kLine, 1,
     TextAlign::Centre},
    {"when_task_completed", "when the task\nis completed.", "the lines below the code name", kLine,
     2, TextAlign::Centre},
    {"confirmation_failed", "confirmation failed", "the failed confirmation's screen", kLine, 1,
     TextAlign::Centre},
    {"congratulations", "CONGRATULATIONS", "a success's first line", kLine, 1, TextAlign::Centre},
    {"success_for", "Success for", "the line above the task's number", kLine, 1, TextAlign::Centre},
    {"confirmed", "confirmed.", "the line below the task's number", kLine, 1, TextAlign::Centre},
    {"to_team", "TO TEAM", "the line above the code name", kLine, 1, TextAlign::Centre},
    {"you_have_finished", "YOU HAVE FINISHED\nTHE GAME", "the lines below the code name", kLine, 2,
     TextAlign::Centre},
    {"good_luck", "Good Luck!", "the good-luck screen", kLine, 1, TextAlign::Centre},
    {"teams_unreachable", "THE TEAMS\nCANNOT BE REACHED\nRIGHT NOW.",
     "the out-of-reach screen's first lines", kLine, 3, TextAlign::Centre},
    {"try_again", "TRY AGAIN\nIN A MINUTE.", "the out-of-reach screen's last lines", kLine, 2,
     TextAlign::Centre},
    {"teams_waiting", "ONE MOMENT...", "the screen that waits for the teams", kLine, 1,
     TextAlign::Centre},
    {"player_1", "PLAYER 1", "a player's column", kColumn, 1, TextAlign::Left},
    {"player_1_yes", "A - YES", "a player's column", kColumn, 1, TextAlign::Left},
    {"player_1_no", "Z - NO", "a player's column", kColumn, 1, TextAlign::Left},
    {"player_2", "PLAYER 2", "a player's column", kColumn, 1, TextAlign::Right},
    {"player_2_yes", "YES - J", "a player's column", kColumn, 1, TextAlign::Right},
    {"player_2_no", "NO - M", "a player's column", kColumn, 1, TextAlign::Right},
}};

// Runs the lambda once, on the first call. useScreenTexts does not touch this set, so a text can
// still be compared with the built-in one after a replacement.
const ScreenTexts& builtInScreenTexts() {
    static const ScreenTexts texts = [] {
        ScreenTexts out;
        for (int i = 0; i < kScreenTextCount; ++i)
            out[i] = TextPlaces[i].builtIn;
        return out;
    }();
    return texts;
}

// Copies the whole set over the old one. A reference got earlier from screenText stays valid and
// reads the new text, but a c_str() taken from it may not survive.
void useScreenTexts(const ScreenTexts& texts) {
    inPlay() = texts;
}

const ScreenTexts& screenTextsInPlay() {
    return inPlay();
}

// The index is not checked: kScreenTextCount is a count, not a text, and would read past the
// array.
const std::string& screenText(ScreenText text) {
    return inPlay()[text];
}

// Starts with one empty line and opens another at each newline, so there is always one line more
// than there are newlines: "" gives one empty line, "a\n" gives "a" and an empty one.
std::vector<std::string> textLines(const std::string& text) {
    std::vector<std::string> lines(1);
    for (const char c : text) {
        if (c == '\n')
            lines.emplace_back();
        else
            lines.back() += c;
    }
    return lines;
}
