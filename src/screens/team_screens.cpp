// The message screens that tell a team where it stands: welcome, log-in
// results, the task's announcement and description, the confirmation's
// results, and the teams being out of reach.
#include "frame/platform.h"
#include "screens/message_screen.h"
#include "screens/screens.h"
#include "screens/visit.h"
#include "tasks/task_catalogue.h"
#include "teams/team_list.h"
#include "teams/team_store.h"

#include <string>

namespace {

std::string codeName() {
    return formatCodeName(visit.team.codeName);
}
std::string taskNumber() {
    return screenText(kTaskText) + " " + std::to_string(visit.team.taskCounter);
}
std::string taskLabel() {
    return taskNumber() + ":";
}
// The counter was raised when the task was confirmed; name the confirmed one.
std::string confirmedTask() {
    return screenText(kTaskText) + " " + std::to_string(visit.team.taskCounter - 1);
}
std::string instruction() {
    return taskAt(visit.team.taskIndex).instruction;
}

// Where an answer sends the visit. A made or found team becomes the visit's
// team; nothing is guessed when the store cannot be asked.
GameState stateAfter(const StoreAnswer& answer) {
    switch (answer.outcome) {
    case StoreOutcome::Pending:
        return GS_CONTINUE_TEAMSWAITING;
    case StoreOutcome::Made:
        visit.team = answer.team;
        return GS_TITLE_WELCOME;
    case StoreOutcome::Found:
        visit.team = answer.team;
        return GS_CONTINUE_WELCOMEBACK;
    case StoreOutcome::Finished:
        visit.team = answer.team;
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
GameState listenForAnswer() {
    const GameState next = stateAfter(teamStore->answer(visit.question));
    return next == GS_CONTINUE_TEAMSWAITING ? kNoState : next;
}

// Parks the (never drawn) mouse pointer, as the welcome always has.
void parkMouse() {
    platformPositionMouse(400, 200);
}

// The greeting of a new and of a returning team differ only in their first words.
std::vector<MessageText> greeting(ScreenText words) {
    return {
        {Align::Centre, 80, 30, Colour::Grey, words},
        {Align::Centre, 80, 50, Colour::PaleYellow, kMadeText, codeName},
        {Align::Centre, 80, 70, Colour::Grey, kWelcomeToText, nullptr, 0, 20},
    };
}

} // namespace

const MessageScreen kWelcome{
    .limit = 120,
    .atLimit = parkMouse,
    .texts = greeting(kWelcomeText),
};

const MessageScreen kNameNotFound{
    .limit = 120,
    .texts =
        {
            {Align::Centre, 80, 40, Colour::Grey, kTeamNotFoundText, nullptr, 0, 15},
        },
};

const MessageScreen kWelcomeBack{
    .limit = 120,
    .texts = greeting(kWelcomeBackText),
};

const MessageScreen kLevel{
    .limit = 120,
    .texts =
        {
            {Align::Left, 10, 10, Colour::PaleYellow, kMadeText, codeName},
            {Align::Centre, 80, 40, Colour::Grey, kGetReadyForText},
            {Align::Centre, 80, 60, Colour::Grey, kMadeText, taskNumber},
        },
};

const MessageScreen kDescription{
    .limit = 300,
    .texts =
        {
            {Align::Left, 10, 10, Colour::PaleYellow, kMadeText, codeName},
            {Align::Centre, 80, 25, Colour::Grey, kMadeText, taskLabel, 10},
            {Align::Wrap, 10, 50, Colour::Grey, kMadeText, instruction, 40},
        },
};

const MessageScreen kLogBackIn{
    .limit = 120,
    .texts =
        {
            {Align::Centre, 80, 20, Colour::Grey, kLogInAgainAsText},
            {Align::Centre, 80, 40, Colour::PaleYellow, kMadeText, codeName},
            {Align::Centre, 80, 60, Colour::Grey, kWhenTaskCompletedText, nullptr, 0, 20},
        },
};

const MessageScreen kNotConfirmed{
    .limit = 120,
    .texts =
        {
            {Align::Left, 10, 10, Colour::PaleYellow, kMadeText, codeName},
            {Align::Centre, 80, 55, Colour::Grey, kConfirmationFailedText},
        },
};

const MessageScreen kSuccess{
    .limit = 120,
    .texts =
        {
            {Align::Centre, 80, 20, Colour::Grey, kCongratulationsText},
            {Align::Centre, 80, 40, Colour::Grey, kSuccessForText},
            {Align::Centre, 80, 60, Colour::Grey, kMadeText, confirmedTask},
            {Align::Centre, 80, 80, Colour::Grey, kConfirmedText},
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
            {Align::Centre, 80, 20, Colour::White, kCongratulationsText},
            {Align::Centre, 80, 35, Colour::White, kToTeamText},
            {Align::Centre, 80, 50, Colour::White, kMadeText, codeName},
            {Align::Centre, 80, 65, Colour::White, kYouHaveFinishedText, nullptr, 0, 15},
        },
};

const MessageScreen kGoodLuck{
    .limit = 120,
    .texts = {{Align::Centre, 80, 40, Colour::Grey, kGoodLuckText}},
};

// A shared store out of reach: nothing was made or found, and nothing is
// guessed locally; the players come back in a while.
const MessageScreen kTeamsUnreachable{
    .limit = 300,
    .texts =
        {
            {Align::Centre, 80, 20, Colour::Grey, kTeamsUnreachableText, nullptr, 0, 15},
            {Align::Centre, 80, 75, Colour::Grey, kTryAgainText, nullptr, 0, 15},
        },
};

// A question to a shared store waits here for three seconds at most; then the
// players hear that the teams cannot be reached, as when the store says so.
const MessageScreen kTeamsWaiting{
    .limit = 3 * 45 - 1,
    .stateAtLimit = GS_CONTINUE_TEAMSUNREACHABLE,
    .afterUpdate = listenForAnswer,
    .texts = {{Align::Centre, 80, 55, Colour::Grey, kTeamsWaitingText}},
};

GameState askForTeam(StoreQuestion question) {
    visit.question = question;
    return answeredTeam();
}

GameState answeredTeam() {
    return stateAfter(teamStore->answer(visit.question));
}
