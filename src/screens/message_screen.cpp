#include "screens/message_screen.h"

#include "app/session.h"
#include "frame/canvas.h"
#include "frame/platform.h"
#include "frame/screen_loop.h"

#include <allegro.h>

namespace {

// Screen hooks take no arguments, so the running description is kept here.
const MessageScreen* current = nullptr;

constexpr unsigned kWrapWidth = 18;

void messageEnter() {
    game.pendingTicks = 0;
    game.screenTicks = 0;
    game.done = false;
    if (current->afterEnter)
        current->afterEnter();
}

void messageUpdate() {
    ++game.screenTicks;
    if (game.screenTicks > current->limit) {
        if (current->atLimit)
            current->atLimit();
        game.done = true;
        if (current->stateAtLimit != kNoState)
            game.currentState = static_cast<GameState>(current->stateAtLimit);
    }
    // After the limit test, so a key held in the last update wins.
    if (current->keyRuleAfter != kNoKeyRule && game.screenTicks > current->keyRuleAfter &&
        (platformKeyHeld(KEY_SPACE) || platformKeyHeld(KEY_ENTER))) {
        game.done = true;
        game.currentState = GS_TITLE_NEWGAMEMENU;
    }
    if (current->afterUpdate)
        current->afterUpdate();
}

void messageDraw() {
    if (current->clears)
        clearCanvas(colourOf(Colour::Black));
    for (const MessageText& t : current->texts) {
        if (game.screenTicks <= t.shownAfter)
            continue;
        const std::string text = t.text != kMadeText ? screenText(t.text) : t.make();
        const int colour = colourOf(t.colour);
        switch (t.align) {
        case Align::Centre: {
            int y = t.y;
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
            wordWrap(text, t.x, t.y, kWrapWidth, colour);
            break;
        }
    }
}

} // namespace

void runMessageScreen(const MessageScreen& screen) {
    current = &screen;
    runScreen({messageEnter, messageUpdate, messageDraw});
}
