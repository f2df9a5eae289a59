// The message screens that tell a team where it stands: welcome, log-in
// results, the task's announcement and description, the confirmation's
// results, and the teams being out of reach.
#include "app/session.h"
#include "frame/platform.h"
#include "screens/message_screen.h"
#include "screens/screens.h"
#include "tasks/task_catalogue.h"
#include "teams/team_list.h"
#include "teams/team_store.h"

#include <string>

namespace {

std::string codeName() {
    return formatCodeName(currentTeam().codeName);
}
std::string taskNumber() {
    return "TASK " + std::to_string(currentTeam().taskCounter);
}
std::string taskLabel() {
    return taskNumber() + ":";
}
// The counter was raised when the task was confirmed; name the confirmed one.
std::string confirmedTask() {
    return "TASK " + std::to_string(currentTeam().taskCounter - 1);
}
std::string instruction() {
    return taskAt(currentTeam().taskIndex).instruction;
}

// Where an answer sends the visit. A made or found team becomes the visit's
// team; nothing is guessed when the store cannot be asked.
GameState stateAfter(const StoreAnswer& answer) {
    switch (answer.outcome) {
    case StoreOutcome::Pending:
        return GS_CONTINUE_TEAMSWAITING;
    case StoreOutcome::Made:
        game.team = answer.team;
        return GS_TITLE_WELCOME;
    case StoreOutcome::Found:
        game.team = answer.team;
        return GS_CONTINUE_WELCOMEBACK;
    case StoreOutcome::Finished:
        game.team = answer.team;
        return GS_CONTINUE_NAMENOTFOUND;
    case StoreOutcome::NoSuchTeam:
    case StoreOutcome::NotACode:
        return GS_CONTINUE_NAMENOTFOUND;
    case StoreOutcome::Unreachable:
        break;
    }
    return GS_CONTINUE_TEAMSUNREACHABLE;
}

// Every update of the waiting screen: on as soon as the answer is there.
void listenForAnswer() {
    const GameState next = stateAfter(teamStore->answer(game.question));
    if (next == GS_CONTINUE_TEAMSWAITING)
        return;
    game.currentState = next;
    game.done = true;
}

// Parks the (never drawn) mouse pointer, as the welcome always has.
void parkMouse() {
    platformPositionMouse(400, 200);
}

// The greeting of a new and of a returning team differ only in their first words.
std::vector<MessageText> greeting(const char* words) {
    return {
        {Align::Centre, 80, 30, Colour::Grey, words},
        {Align::Centre, 80, 50, Colour::PaleYellow, nullptr, codeName},
        {Align::Centre, 80, 70, Colour::Grey, "to"},
        {Align::Centre, 80, 90, Colour::Grey, "Tovaquill Game"},
    };
}

} // namespace

const MessageScreen kWelcome{
    .limit = 120,
    .atLimit = parkMouse,
    .texts = greeting("Welcome"),
};

const MessageScreen kNameNotFound{
    .limit = 120,
    .texts =
        {
            {Align::Centre, 80, 40, Colour::Grey, "TEAM"},
            {Align::Centre, 80, 55, Colour::Grey, "NOT"},
            {Align::Centre, 80, 70, Colour::Grey, "FOUND"},
        },
};

const MessageScreen kWelcomeBack{
    .limit = 120,
    .texts = greeting("Welcome back"),
};

const MessageScreen kLevel{
    .limit = 120,
    .texts =
        {
            {Align::Left, 10, 10, Colour::PaleYellow, nullptr, codeName},
            {Align::Centre, 80, 40, Colour::Grey, "GET READY FOR"},
            {Align::Centre, 80, 60, Colour::Grey, nullptr, taskNumber},
        },
};

const MessageScreen kDescription{
    .limit = 300,
    .texts =
        {
            {Align::Left, 10, 10, Colour::PaleYellow, nullptr, codeName},
            {Align::Centre, 80, 25, Colour::Grey, nullptr, taskLabel, 10},
            {Align::Wrap, 10, 50, Colour::Grey, nullptr, instruction, 40},
        },
};

const MessageScreen kLogBackIn{
    .limit = 120,
    .texts =
        {
            {Align::Centre, 80, 20, Colour::Grey, "Log in again as"},
            {Align::Centre, 80, 40, Colour::PaleYellow, nullptr, codeName},
            {Align::Centre, 80, 60, Colour::Grey, "when the task"},
            {Align::Centre, 80, 80, Colour::Grey, "is completed."},
        },
};

const MessageScreen kGameOver{
    .limit = 120,
    .texts =
        {
            {Align::Left, 10, 10, Colour::PaleYellow, nullptr, codeName},
            {Align::Centre, 80, 55, Colour::Grey, "confirmation failed"},
        },
};

const MessageScreen kSuccess{
    .limit = 120,
    .texts =
        {
            {Align::Centre, 80, 20, Colour::Grey, "CONGRATULATIONS"},
            {Align::Centre, 80, 40, Colour::Grey, "Success for"},
            {Align::Centre, 80, 60, Colour::Grey, nullptr, confirmedTask},
            {Align::Centre, 80, 80, Colour::Grey, "confirmed."},
        },
};

// Never clears: the texts stand on the confirmation's last picture and a
// growing field of scattered pixels.
const MessageScreen kFinished{
    .limit = 300,
    .keyRuleAfter = 50,
    .clears = false,
    .texts =
        {
            {Align::Centre, 80, 20, Colour::White, "CONGRATULATIONS"},
            {Align::Centre, 80, 35, Colour::White, "TO TEAM"},
            {Align::Centre, 80, 50, Colour::White, nullptr, codeName},
            {Align::Centre, 80, 65, Colour::White, "YOU HAVE FINISHED"},
            {Align::Centre, 80, 80, Colour::White, "THE GAME"},
        },
};

const MessageScreen kGoodLuck{
    .limit = 120,
    .texts = {{Align::Centre, 80, 40, Colour::Grey, "Good Luck!"}},
};

// A shared store out of reach: nothing was made or found, and nothing is
// guessed locally; the players come back in a while.
const MessageScreen kTeamsUnreachable{
    .limit = 300,
    .texts =
        {
            {Align::Centre, 80, 20, Colour::Grey, "THE TEAMS"},
            {Align::Centre, 80, 35, Colour::Grey, "CANNOT BE REACHED"},
            {Align::Centre, 80, 50, Colour::Grey, "RIGHT NOW."},
            {Align::Centre, 80, 75, Colour::Grey, "TRY AGAIN"},
            {Align::Centre, 80, 90, Colour::Grey, "IN A MINUTE."},
        },
};

// A question to a shared store waits here for three seconds at most; then the
// players hear that the teams cannot be reached, as when the store says so.
const MessageScreen kTeamsWaiting{
    .limit = 3 * 45 - 1,
    .stateAtLimit = GS_CONTINUE_TEAMSUNREACHABLE,
    .afterUpdate = listenForAnswer,
    .texts = {{Align::Centre, 80, 55, Colour::Grey, "ONE MOMENT..."}},
};

void askForTeam(StoreQuestion question) {
    game.question = question;
    game.currentState = stateAfter(teamStore->answer(question));
}
