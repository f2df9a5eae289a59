// Every text the screens show besides the tasks, each with the room its
// screen gives it, so that an organiser's tasks file can put the whole game
// in the event's language. A text of several lines has them separated by
// newlines; each line stands where today's line of it stands.
#pragma once

#include <array>
#include <string>
#include <vector>

enum ScreenText : int {
    kTitleText,
    kPressSpaceText,
    kMainMenuTitleText,
    kNewGameText,
    kContinueText,
    kPlayersMenuTitleText,
    kOnePlayerText,
    kTwoPlayersText,
    kRelationshipMenuTitleText,
    kLoversText,
    kFriendsText,
    kFamilyText,
    kStrangersText,
    kEnterCodeWordText,
    kWelcomeText,
    kWelcomeBackText,
    kWelcomeToText,
    kTeamNotFoundText,
    kGetReadyForText,
    kTaskText,
    kLogInAgainAsText,
    kWhenTaskCompletedText,
    kConfirmationFailedText,
    kCongratulationsText,
    kSuccessForText,
    kConfirmedText,
    kToTeamText,
    kYouHaveFinishedText,
    kGoodLuckText,
    kTeamsUnreachableText,
    kTryAgainText,
    kTeamsWaitingText,
    kPlayerOneText,
    kPlayerOneYesText,
    kPlayerOneNoText,
    kPlayerTwoText,
    kPlayerTwoYesText,
    kPlayerTwoNoText,
    kScreenTextCount
};

enum class TextAlign { Centre, Left, Right };

// Where a text stands: its key in the file's [texts] table, today's text,
// what the place is (for messages), and how much it holds.
struct TextPlace {
    const char* key;
    const char* builtIn;
    const char* place;
    unsigned width; // characters on each line
    int lines;
    TextAlign align;
};

// In ScreenText order.
extern const std::array<TextPlace, kScreenTextCount> TextPlaces;

using ScreenTexts = std::array<std::string, kScreenTextCount>;

const ScreenTexts& builtInScreenTexts();

// Puts `texts` in play in place of the built-in ones; start-up does it once,
// before any screen runs.
void useScreenTexts(const ScreenTexts& texts);

const ScreenTexts& screenTextsInPlay();

// The text in play.
const std::string& screenText(ScreenText text);

// The lines of a text, split at its newlines.
std::vector<std::string> textLines(const std::string& text);
