/*
 * Runs a screen, then reads `next`, a reference because the hooks write it meanwhile.
 */
#include "screens/screen_end.h"

GameState runScreenTo(const ScreenHooks& hooks, const GameState& next) {
    return runScreen(hooks) == ScreenEnd::Abandoned ? kScreenLeft : next;
}
