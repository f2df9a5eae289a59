// The two-player confirmation: each player answers the task's question with
// their own keys within 30 seconds; two YES answers move the team on.
#include "app/session.h"
#include "frame/canvas.h"
#include "frame/clock.h"
#include "frame/key_reader.h"
#include "frame/palette.h"
#include "frame/platform.h"
#include "frame/screen_loop.h"
#include "screens/screens.h"
#include "tasks/screen_texts.h"
#include "tasks/task_catalogue.h"
#include "teams/team_list.h"
#include "teams/team_store.h"

#include <allegro.h>
#include <string>

namespace {

constexpr int kAnswerSeconds = 30;
constexpr int kShowAnswersTicks = 30; // the answered screen stays 31 updates

// 0 means no answer yet, so `value` has to be 1 or -1 for the answer to stick.
void answer(int32_t& player, int32_t value) {
    if (player == 0)
        player = value; // a player's first answer is final
}

// Two YES answers: along the chain, or, for the lone player's partner search,
// on to the choice of a relationship.
void progress() {
    // Read once before the move, so both arguments of advance describe the same step. The test for
    // -1 at the end reads the index again, after the move.
    const int32_t shownTask = currentTeam().taskIndex;
    // The partner search is not a step along a chain: the team stays on its task, and the flag
    // tells the rest of the game that a partner was found.
    if (shownTask == kFindPartnerTask) {
        game.findPartnerFlag = true;
    } else {
        game.findPartnerFlag = false;
        teamStore->advance(game.team, shownTask, nextTaskIndex(shownTask));
    }
    game.currentState = currentTeam().taskIndex == -1 ? GS_GAME_GAMEOVER_SUCCESS : GS_GAME_SUCCESS;
}

void confirmEnter() {
    game.screenStartTime = platformNow();
    game.player1Answer = 0;
    game.player2Answer = 0;
    game.pendingTicks = 0;
    game.screenTicks = 0;
    game.done = false;
}

void confirmUpdate() {
    if (game.done)
        return; // later ticks of the same frame must not advance the team again
    game.elapsedSeconds = secondsSince(game.screenStartTime);
    // The time limit holds only until both players have answered; from then on screenTicks is
    // above 0 and the answers get their full showing. At exactly 30 seconds keys are still taken.
    if (game.screenTicks == 0 && game.elapsedSeconds > kAnswerSeconds) {
        game.done = true;
        return;
    }
    // Empties the queue, so presses by both players in the same update all count.
    for (int k = nextKeyPress(); k != -1; k = nextKeyPress()) {
        if (k == KEY_A)
            answer(game.player1Answer, 1);
        else if (k == KEY_Z)
            answer(game.player1Answer, -1);
        else if (k == KEY_J)
            answer(game.player2Answer, 1);
        else if (k == KEY_M)
            answer(game.player2Answer, -1);
    }
    if (game.player1Answer == 0 || game.player2Answer == 0)
        return;
    // The update that takes the second answer already counts as 1. Counts 1 to 30 return here and
    // the 31st goes on. A count above 0 also turns the background dark blue.
    if (++game.screenTicks <= kShowAnswersTicks)
        return;
    game.done = true;
    // A single NO, like a timeout, ends the screen without moving the team.
    if (game.player1Answer == 1 && game.player2Answer == 1)
        progress();
}

// An answer of 0 matches neither 1 nor -1, so YES and NO both stay grey until the player has
// chosen.
int answerColour(int32_t answer, int32_t lit, Colour litColour) {
    return colourOf(answer == lit ? litColour : Colour::Grey);
}

void confirmDraw() {
    clearCanvas(colourOf(game.screenTicks == 0 ? Colour::Black : Colour::DarkBlue));
    const Team& team = currentTeam();
    // After the last task of a chain the index is -1, which has no catalogue entry to take a
    // question from.
    if (team.taskIndex != -1) {
        textLeft(formatCodeName(team.codeName), 10, 10, colourOf(Colour::PaleYellow), kTransparent);
        wordWrap(taskAt(team.taskIndex).question, 10, 25, 18, colourOf(Colour::Grey));
    }
    const int grey = colourOf(Colour::Grey);
    textLeft(screenText(kPlayerOneText), 5, 78, grey, kTransparent);
    textLeft(screenText(kPlayerOneYesText), 5, 96,
             answerColour(game.player1Answer, 1, Colour::Green), kTransparent);
    textLeft(screenText(kPlayerOneNoText), 5, 106,
             answerColour(game.player1Answer, -1, Colour::Red), kTransparent);
    textRight(screenText(kPlayerTwoText), 155, 78, grey, kTransparent);
    textRight(screenText(kPlayerTwoYesText), 155, 96,
              answerColour(game.player2Answer, 1, Colour::Green), kTransparent);
    textRight(screenText(kPlayerTwoNoText), 155, 106,
              answerColour(game.player2Answer, -1, Colour::Red), kTransparent);
    // At 20 seconds the countdown shows 10 in grey; at 21 it shows 9 in red.
    const int countdownColour = game.elapsedSeconds <= 20 ? grey : colourOf(Colour::Red);
    textRight(std::to_string(kAnswerSeconds - game.elapsedSeconds), 155, 10, countdownColour,
              kTransparent);
}

} // namespace

void confirmationScreen() {
    runScreen({confirmEnter, confirmUpdate, confirmDraw});
}
