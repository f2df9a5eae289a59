// The screens the main loop moves between. The numbers are fixed: the state
// trace prints their names and tests compare against them.
#pragma once

#include <cstdint>

enum GameState : int32_t {
    GS_INTRO_GAMENAME = 0, // the title, first of the two attract screens
    GS_INTRO_SCORES = 1,   // the second attract screen: "PRESS SPACE" alone, no scores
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
    GS_GAME_GAMEOVER = 13, // the task was not confirmed; the team keeps it
    GS_GAME_SUCCESS = 14,
    GS_GAME_GAMEOVER_SUCCESS = 15, // the team's last chain is done
    GS_GAME_GOODLUCK = 16,
    GS_CONTINUE_TEAMSUNREACHABLE = 17,
    GS_CONTINUE_TEAMSWAITING = 18,
    GS_COUNT
};

// No state named: a screen that answers it leaves the way on to the state
// table, and a row of the table that holds it leaves it to its follow-up.
constexpr GameState kNoState = GS_COUNT;

// What else a screen answers when it names no state of its own.
constexpr GameState kScreenLeft = static_cast<GameState>(GS_COUNT + 1); // abandoned (Escape)
constexpr GameState kGameEnds = static_cast<GameState>(GS_COUNT + 2);   // the operator word
