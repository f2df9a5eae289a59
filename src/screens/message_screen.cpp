/*
 * Runs any MessageScreen description through one set of hooks. runMessageScreen stores the
 * description's address before the hooks start, so the description must outlive the run. Each
 * update counts a tick, and then three rules may end the screen and set the next state: the limit,
 * a held key and afterUpdate, in rising order of precedence.
 */
#include "screens/message_screen.h"

#include "frame/canvas.h"
#include "frame/platform.h"
#include "screens/screen_end.h"
#include "tasks/tasks_file.h"

#include <allegro.h>

namespace {

// Screen hooks take no arguments, so the running description is kept here.
const MessageScreen* current = nullptr;
int32_t ticks = 0;
GameState next = kNoState;

void messageEnter() {
    pendingTicks = 0;
    ticks = 0;
    screenDone = false;
    next = kNoState;
    if (current->afterEnter)
        current->afterEnter();
}

void messageUpdate() {
    ++ticks;
    if (ticks > current->limit) {
        if (current->atLimit)
            current->atLimit();
        screenDone = true;
        if (current->stateAtLimit != kNoState)
            next = current->stateAtLimit;
    }
    // After the limit test, so a key held in the last update wins.
    if (current->keyRuleAfter != kNoKeyRule && ticks > current->keyRuleAfter &&
        (platformKeyHeld(KEY_SPACE) || platformKeyHeld(KEY_ENTER))) {
        screenDone = true;
        next = GS_TITLE_NEWGAMEMENU;
    }
    // Comes last, so its state replaces the others: on the waiting screen, an answer that arrives
    // in update 135, the first past limit 134, still beats the unreachable teams.
    if (current->afterUpdate) {
        const GameState decided = current->afterUpdate();
        if (decided != kNoState) {
            screenDone = true;
            next = decided;
        }
    }
}

void messageDraw() {
    if (current->clears)
        clearCanvas(colourOf(Colour::Black));
    for (const MessageText& t : current->texts) {
        // With shownAfter 40 the text first appears at tick 41; even 0 waits for the first update.
        if (ticks <= t.shownAfter)
            continue;
        const std::string text = t.text != kMadeText ? screenText(t.text) : t.make();
        const int colour = colourOf(t.colour);
        switch (t.align) {
        case Align::Centre: {
            int y = t.y;
            // Only centred texts are split here: y 70 with a gap of 20 puts the lines at 70, 90
            // and so on.
            for (const std::string& line : textLines(text)) {
                textCentre(line, t.x, y, colour, kTransparent);
                y += t.lineGap;
            }
            break;
        }
        case Align::Left:
            textLeft(text, t.x, t.y, colour, kTransparent);
            break;
        case Align::Wrap:
            wordWrap(text, t.x, t.y, kTaskTextWidth, colour);
            break;
        }
    }
}

} // namespace

GameState runMessageScreen(const MessageScreen& screen) {
    current = &screen;
    return runScreenTo({messageEnter, messageUpdate, messageDraw}, next);
}
