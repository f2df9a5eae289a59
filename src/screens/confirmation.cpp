// The two-player confirmation: each player answers the task's question with
// their own keys within 30 seconds; two YES answers move the team on.
#include "frame/canvas.h"
#include "frame/key_reader.h"
#include "frame/palette.h"
#include "screens/screen_end.h"
#include "screens/screens.h"
#include "screens/visit.h"
#include "tasks/screen_texts.h"
#include "tasks/task_catalogue.h"
#include "tasks/tasks_file.h"
#include "teams/team_list.h"
#include "teams/team_store.h"

#include <allegro.h>
#include <string>

ConfirmationState confirmation;

namespace {

constexpr int kAnswerSeconds = 30;
constexpr int kShowAnswersTicks = 30; // the answered screen stays 31 updates

void answer(int32_t& player, int32_t value) {
    if (player == 0)
        player = value; // a player's first answer is final
}

// Two YES answers: along the chain, or, for the lone player's partner search,
// on to the choice of a relationship.
bool advanced = false; // this confirmation moved the team

GameState progress() {
    const int32_t shownTask = visit.team.taskIndex;
    advanced = shownTask != kFindPartnerTask;
    if (!advanced) {
        visit.findPartnerFlag = true;
    } else {
        visit.findPartnerFlag = false;
        advanceVisitTeam(shownTask, nextTaskIndex(shownTask));
    }
    return visit.team.taskIndex == -1 ? GS_GAME_GAMEOVER_SUCCESS : GS_GAME_SUCCESS;
}

GameState next = kNoState;

void confirmEnter() {
    restartWait(confirmation.clock);
    confirmation.player1Answer = 0;
    confirmation.player2Answer = 0;
    pendingTicks = 0;
    confirmation.answeredTicks = 0;
    confirmation.moved = false;
    screenDone = false;
    next = kNoState;
}

// The success only once the move is on the disk; a move the disk refused
// was withdrawn, and the players hear it was not confirmed.
void settleMove() {
    if (!teamStore->kept())
        return;
    if (advanced && teamStore->moveLost())
        next = kNoState;
    screenDone = true;
}

void confirmUpdate() {
    ConfirmationState& c = confirmation;
    if (screenDone)
        return; // later ticks of the same frame must not advance the team again
    if (c.moved) {
        settleMove(); // the answered screen stays meanwhile
        return;
    }
    // Nobody answered in time: not confirmed, as the state table goes on.
    if (waitedPast(c.clock, kAnswerSeconds) && c.answeredTicks == 0) {
        screenDone = true;
        return;
    }
    for (int k = nextKeyPress(); k != -1; k = nextKeyPress()) {
        if (k == KEY_A)
            answer(c.player1Answer, 1);
        else if (k == KEY_Z)
            answer(c.player1Answer, -1);
        else if (k == KEY_J)
            answer(c.player2Answer, 1);
        else if (k == KEY_M)
            answer(c.player2Answer, -1);
    }
    if (c.player1Answer == 0 || c.player2Answer == 0)
        return;
    if (++c.answeredTicks <= kShowAnswersTicks)
        return;
    if (c.player1Answer != 1 || c.player2Answer != 1) {
        screenDone = true;
        return;
    }
    next = progress();
    c.moved = true;
    settleMove();
}

int answerColour(int32_t answer, int32_t lit, Colour litColour) {
    return colourOf(answer == lit ? litColour : Colour::Grey);
}

void confirmDraw() {
    const ConfirmationState& c = confirmation;
    clearCanvas(colourOf(c.answeredTicks == 0 ? Colour::Black : Colour::DarkBlue));
    const Team& team = visit.team;
    if (team.taskIndex != -1) {
        textLeft(formatCodeName(team.codeName), 10, 10, colourOf(Colour::PaleYellow), kTransparent);
        wordWrap(taskAt(team.taskIndex).question, 10, 25, kTaskTextWidth, colourOf(Colour::Grey));
    }
    const int grey = colourOf(Colour::Grey);
    textLeft(screenText(kPlayerOneText), 5, 78, grey, kTransparent);
    textLeft(screenText(kPlayerOneYesText), 5, 96, answerColour(c.player1Answer, 1, Colour::Green),
             kTransparent);
    textLeft(screenText(kPlayerOneNoText), 5, 106, answerColour(c.player1Answer, -1, Colour::Red),
             kTransparent);
    textRight(screenText(kPlayerTwoText), 155, 78, grey, kTransparent);
    textRight(screenText(kPlayerTwoYesText), 155, 96,
              answerColour(c.player2Answer, 1, Colour::Green), kTransparent);
    textRight(screenText(kPlayerTwoNoText), 155, 106,
              answerColour(c.player2Answer, -1, Colour::Red), kTransparent);
    const int countdownColour = c.clock.seconds <= 20 ? grey : colourOf(Colour::Red);
    textRight(std::to_string(kAnswerSeconds - c.clock.seconds), 155, 10, countdownColour,
              kTransparent);
}

} // namespace

GameState confirmationScreen() {
    return runScreenTo({confirmEnter, confirmUpdate, confirmDraw}, next);
}
