/*
 * Shows one menu at a time and keeps the highlighted option in menuState, where the caller finds
 * the choice afterwards. buildMenus must have filled the menus first; menuScreen then points
 * menuState at one of them and runs the three hooks. A choice ends the screen without naming a
 * state, while a wait that runs out names the attract title.
 */
#include "screens/menus.h"

#include "frame/canvas.h"
#include "frame/clock.h"
#include "frame/key_reader.h"
#include "frame/palette.h"
#include "frame/platform.h"
#include "screens/screen_end.h"
#include "tasks/screen_texts.h"
#include "tasks/task_catalogue.h"

#include <allegro.h>
#include <iterator>

Menu newGameMenu;
Menu playerNumMenu;
Menu relationshipMenu;
MenuScreenState menuState;

namespace {

constexpr int kMenuSeconds = 10;  // idle visitors go back to the attract screens
constexpr int kConfirmTicks = 10; // a chosen option stays highlighted this long

// The option that names each chain, by Chain; the single player's chain has none.
const ScreenText kChainOptions[] = {kScreenTextCount, kLoversText, kFriendsText, kFamilyText,
                                    kStrangersText};
// The array takes its length from its initialisers, so a chain added without an option stops the
// build here; the order is not checked.
static_assert(std::size(kChainOptions) == kChainCount, "one option per chain");

void setMenu(Menu& menu, const std::string& title, std::vector<std::string> options) {
    menu.title = title;
    menu.options = std::move(options);
}

GameState next = kNoState;

void menuEnter() {
    menuState.selection = 0;
    restartWait(menuState.clock);
    screenDone = false;
    next = kNoState;
    armKeyReader();
    menuState.confirmCountdown = -1;
}

void menuUpdate() {
    if (waitedPast(menuState.clock, kMenuSeconds)) {
        screenDone = true;
        next = GS_INTRO_GAMENAME;
        return;
    }
    // Chosen in one update, lit for the ten that follow: the countdown runs from 10 to 0, and no
    // keys are read meanwhile.
    if (menuState.confirmCountdown > 0) {
        if (--menuState.confirmCountdown == 0)
            screenDone = true;
        return;
    }
    int32_t& selection = menuState.selection;
    const int count = static_cast<int>(menuState.menu->options.size());
    // UP adds the count before taking off 1, so the remainder cannot be negative: with two
    // options, 0 goes to (2 + 0 - 1) % 2 = 1. The count is also the divisor, so a menu needs at
    // least one option.
    for (int k = nextKeyPress(); k != -1; k = nextKeyPress()) {
        if (k == KEY_ENTER || k == KEY_SPACE)
            menuState.confirmCountdown = kConfirmTicks;
        else if (k == KEY_UP)
            selection = (count + selection - 1) % count;
        else if (k == KEY_DOWN)
            selection = (selection + 1) % count;
    }
}

void menuDraw() {
    const Menu& menu = *menuState.menu;
    const int black = colourOf(Colour::Black);
    clearCanvas(black);
    textCentre(menu.title, 80, 20, colourOf(Colour::Grey), black);
    for (int i = 0; i < static_cast<int>(menu.options.size()); ++i) {
        const int y = 50 + 15 * i;
        // The spaces stand where the brackets would, so both forms have the same number of
        // characters.
        if (i == menuState.selection)
            textCentre("[" + menu.options[i] + "]", 80, y, colourOf(Colour::PaleYellow), black);
        else
            textCentre(" " + menu.options[i] + " ", 80, y, colourOf(Colour::LightGrey), black);
    }
}

} // namespace

void buildMenus() {
    setMenu(newGameMenu, screenText(kMainMenuTitleText),
            {screenText(kNewGameText), screenText(kContinueText)});
    setMenu(playerNumMenu, screenText(kPlayersMenuTitleText),
            {screenText(kOnePlayerText), screenText(kTwoPlayersText)});
    // The options name the chains in the order the relationship choice counts
    // them; choice 0 is the single player, who never sees this menu.
    std::vector<std::string> relationships;
    // Choice 1 becomes option 0, so a choice is the menu's selection plus one.
    for (int choice = 1; choice < kRelationshipChoiceCount; ++choice)
        relationships.push_back(screenText(kChainOptions[RelationshipChains[choice]]));
    setMenu(relationshipMenu, screenText(kRelationshipMenuTitleText), std::move(relationships));
}

GameState menuScreen(const Menu& menu) {
    menuState.menu = &menu;
    return runScreenTo({menuEnter, menuUpdate, menuDraw}, next);
}
