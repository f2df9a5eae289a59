// How a screen hands back where the game goes next.
#pragma once

#include "frame/screen_loop.h"
#include "screens/game_state.h"

// Runs a screen whose hooks leave the way on in `next` (kNoState when
// they name none): that, or kScreenLeft when the screen was abandoned.
GameState runScreenTo(const ScreenHooks& hooks, const GameState& next);
