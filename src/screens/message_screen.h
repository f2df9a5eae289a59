// The message-screen pattern: a screen that shows a list of texts for a fixed
// number of updates and may be cut short by SPACE or ENTER. Each message
// screen is a description; one piece of code runs them all.
#pragma once

#include "frame/palette.h"
#include "screens/game_state.h"
#include "tasks/screen_texts.h"

#include <string>
#include <vector>

enum class Align { Centre, Left, Wrap };

// What a MessageText shows when `make` builds its text.
constexpr ScreenText kMadeText = kScreenTextCount;

struct MessageText {
    Align align;
    int x, y;
    Colour colour;
    ScreenText text;                 // a text in play, or kMadeText
    std::string (*make)() = nullptr; // text made at draw time (code names, task numbers)
    int shownAfter = 0;              // drawn once the screen's tick counter exceeds this
    int lineGap = 0;                 // from one line of a centred text to the next
};

constexpr int kNoKeyRule = -1;

struct MessageScreen {
    int limit;                         // the screen ends in update limit + 1
    GameState stateAtLimit = kNoState; // where the screen goes at its limit
    int keyRuleAfter = kNoKeyRule;     // SPACE/ENTER leads to the first menu once ticks exceed this
    bool clears = true;                // the draw hook starts from a black canvas
    void (*afterEnter)() = nullptr;    // extra step after the common enter hook
    void (*atLimit)() = nullptr;       // extra step in the update that reaches the limit
    // Extra step at the end of every update; a state other than kNoState
    // ends the screen there.
    GameState (*afterUpdate)() = nullptr;
    std::vector<MessageText> texts;
};

// Runs the screen; where the game goes next (see screen_end.h).
GameState runMessageScreen(const MessageScreen& screen);
