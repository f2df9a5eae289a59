// The screens the main loop moves between. The numbers are fixed: the state
// trace prints their names and tests compare against them.
#pragma once

#include <cstdint>

enum GameState : int32_t {
    GS_INTRO_GAMENAME = 0,
    GS_INTRO_SCORES = 1,
    GS_TITLE_NEWGAMEMENU = 2,
    GS_TITLE_PLAYERNUMSELECT = 3,
    GS_TITLE_RELATIONSHIPSELECT = 4,
    GS_TITLE_WELCOME = 5,
    GS_CONTINUE_ENTERTEAMNAME = 6,
    GS_CONTINUE_NAMENOTFOUND = 7,
    GS_CONTINUE_WELCOMEBACK = 8,
    GS_GAME_LEVELX = 9,
    GS_GAME_DESCRIPTION = 10,
    GS_GAME_LOGBACKIN = 11,
    GS_GAME_CONFIRMATION = 12,
    GS_GAME_GAMEOVER = 13,
    GS_GAME_SUCCESS = 14,
    GS_GAME_GAMEOVER_SUCCESS = 15,
    GS_GAME_GOODLUCK = 16,
    GS_CONTINUE_TEAMSUNREACHABLE = 17,
    GS_CONTINUE_TEAMSWAITING = 18,
    GS_COUNT
};
