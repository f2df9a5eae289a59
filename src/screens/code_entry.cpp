#include "screens/code_entry.h"

#include "app/session.h"
#include "frame/canvas.h"
#include "frame/clock.h"
#include "frame/palette.h"
#include "frame/platform.h"
#include "frame/screen_loop.h"
#include "screens/screens.h"
#include "tasks/screen_texts.h"
#include "teams/code_words.h"
#include "teams/team_list.h"
#include "teams/team_store.h"

#include <allegro.h>
#include <cctype>
#include <cstdio>
#include <cstdlib>

std::string entryText;
std::string entryDisplay;

namespace {

constexpr int kIdleSeconds = 6; // more than this without a key: back to the title

bool isEntryCharacter(int c) {
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z');
}

void entryEnter() {
    game.screenStartTime = platformNow();
    entryText.clear();
    entryDisplay.assign(1, '_'); // not = "_": GCC 12 warns falsely (-Wrestrict) on that
    game.done = false;
}

void entryUpdate() {
    if (game.quit)
        return; // keys typed after the operator word are not read
    game.elapsedSeconds = secondsSince(game.screenStartTime);
    if (game.elapsedSeconds > kIdleSeconds) {
        game.currentState = GS_INTRO_GAMENAME;
        game.done = true;
        return;
    }
    if (!editEntryText())
        return;
    if (entryText == operatorWord) {
        game.quit = true; // the main loop returns, and the game ends there
        game.done = true;
        return;
    }
    askForTeam(teamStore->askFind(entryText));
    game.done = true;
}

void entryDraw() {
    const int black = colourOf(Colour::Black);
    const int white = colourOf(Colour::White);
    clearCanvas(black);
    textCentre(screenText(kEnterCodeWordText), 80, 40, white, black);
    textCentre(entryDisplay, 80, 60, white, kTransparent);
}

} // namespace

void prepareEntryText() {
    entryText.clear();
    entryText.reserve(100);
}

bool editEntryText() {
    while (platformKeyWaiting()) {
        game.screenStartTime = platformNow();
        const int k = platformReadKey();
        const int character = k & 0xff;
        const int scancode = (k >> 8) & 0xff;
        if (isEntryCharacter(character)) {
            if (entryText.size() > kEntryMaxLength - 1)
                continue;
            entryText.push_back(static_cast<char>(std::tolower(character)));
        } else if (scancode == KEY_BACKSPACE) {
            if (!entryText.empty())
                entryText.pop_back();
        } else if (scancode == KEY_ENTER) {
            if (!entryText.empty())
                return true;
        }
    }
    entryDisplay = entryText + "_";
    return false;
}

void enterTeamNameScreen() {
    runScreen({entryEnter, entryUpdate, entryDraw});
}
