#include "screens/code_entry.h"

#include "frame/canvas.h"
#include "frame/clock.h"
#include "frame/palette.h"
#include "frame/platform.h"
#include "screens/screen_end.h"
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
WaitClock entryClock;

namespace {

constexpr int kIdleSeconds = 6; // more than this without a key: back to the title

// A database usually answers a log-in within a few milliseconds: the entry
// stays this many updates before the waiting screen shows, so a quick
// answer never flashes "ONE MOMENT..." for a frame.
constexpr int kWaitingShownAfter = 9;

bool isEntryCharacter(int c) {
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z');
}

GameState next = kNoState;
int waitedUpdates = -1; // since the code name was asked for; -1 while typing

void entryEnter() {
    restartWait(entryClock);
    entryText.clear();
    entryDisplay.assign(1, '_'); // not = "_": GCC 12 warns falsely (-Wrestrict) on that
    screenDone = false;
    next = kNoState;
    waitedUpdates = -1;
}

// The name was asked for: on with the answer, or to the waiting screen once
// the answer is slow. Keys typed meanwhile are no part of the name.
void awaitAnswer() {
    while (platformKeyWaiting())
        platformReadKey();
    const GameState answered = answeredTeam();
    if (answered == GS_CONTINUE_TEAMSWAITING && ++waitedUpdates < kWaitingShownAfter)
        return;
    next = answered;
    screenDone = true;
}

void entryUpdate() {
    if (next == kGameEnds || screenDone)
        return; // keys typed after the operator word are not read
    if (waitedUpdates >= 0) {
        awaitAnswer();
        return;
    }
    if (waitedPast(entryClock, kIdleSeconds)) {
        next = GS_INTRO_GAMENAME;
        screenDone = true;
        return;
    }
    if (!editEntryText())
        return;
    // The operator word ends the game in the main loop.
    if (entryText == operatorWord) {
        next = kGameEnds;
        screenDone = true;
        return;
    }
    next = askForTeam(teamStore->askFind(entryText));
    if (next == GS_CONTINUE_TEAMSWAITING)
        waitedUpdates = 0; // the entry stays a little while for the answer
    else
        screenDone = true;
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
        restartWait(entryClock);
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

GameState enterTeamNameScreen() {
    return runScreenTo({entryEnter, entryUpdate, entryDraw}, next);
}
