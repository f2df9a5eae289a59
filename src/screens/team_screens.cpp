// The message screens that tell a team where it stands: welcome, log-in
// results, the task's announcement and description, and the confirmation's
// results.
#include "app/session.h"
#include "frame/platform.h"
#include "screens/message_screen.h"
#include "screens/screens.h"
#include "tasks/task_catalogue.h"
#include "teams/team_list.h"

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

// Parks the (never drawn) mouse pointer, as the welcome always has.
void parkMouse() {
    platformPositionMouse(400, 200);
}

// The greeting of a new and of a returning team differ only in their first words.
std::vector<MessageText> greeting(const char* words) {
    return {
        {Align::Centre, 80, 30, kGrey, words},
        {Align::Centre, 80, 50, kPaleYellow, nullptr, codeName},
        {Align::Centre, 80, 70, kGrey, "to"},
        {Align::Centre, 80, 90, kGrey, "Tovaquill Game"},
    };
}

} // namespace

const MessageScreen kWelcome{
    .limit = 120,
    .afterEnter = createTeam,
    .atLimit = parkMouse,
    .texts = greeting("Welcome"),
};

const MessageScreen kNameNotFound{
    .limit = 120,
    .texts =
        {
            {Align::Centre, 80, 40, kGrey, "TEAM"},
            {Align::Centre, 80, 55, kGrey, "NOT"},
            {Align::Centre, 80, 70, kGrey, "FOUND"},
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
            {Align::Left, 10, 10, kPaleYellow, nullptr, codeName},
            {Align::Centre, 80, 40, kGrey, "GET READY FOR"},
            {Align::Centre, 80, 60, kGrey, nullptr, taskNumber},
        },
};

const MessageScreen kDescription{
    .limit = 300,
    .texts =
        {
            {Align::Left, 10, 10, kPaleYellow, nullptr, codeName},
            {Align::Centre, 80, 25, kGrey, nullptr, taskLabel, 10},
            {Align::Wrap, 10, 50, kGrey, nullptr, instruction, 40},
        },
};

const MessageScreen kLogBackIn{
    .limit = 120,
    .texts =
        {
            {Align::Centre, 80, 20, kGrey, "Log in again as"},
            {Align::Centre, 80, 40, kPaleYellow, nullptr, codeName},
            {Align::Centre, 80, 60, kGrey, "when the task"},
            {Align::Centre, 80, 80, kGrey, "is completed."},
        },
};

const MessageScreen kGameOver{
    .limit = 120,
    .texts =
        {
            {Align::Left, 10, 10, kPaleYellow, nullptr, codeName},
            {Align::Centre, 80, 55, kGrey, "confirmation failed"},
        },
};

const MessageScreen kSuccess{
    .limit = 120,
    .texts =
        {
            {Align::Centre, 80, 20, kGrey, "CONGRATULATIONS"},
            {Align::Centre, 80, 40, kGrey, "Success for"},
            {Align::Centre, 80, 60, kGrey, nullptr, confirmedTask},
            {Align::Centre, 80, 80, kGrey, "confirmed."},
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
            {Align::Centre, 80, 20, kWhite, "CONGRATULATIONS"},
            {Align::Centre, 80, 35, kWhite, "TO TEAM"},
            {Align::Centre, 80, 50, kWhite, nullptr, codeName},
            {Align::Centre, 80, 65, kWhite, "YOU HAVE FINISHED"},
            {Align::Centre, 80, 80, kWhite, "THE GAME"},
        },
};

const MessageScreen kGoodLuck{
    .limit = 120,
    .texts = {{Align::Centre, 80, 40, kGrey, "Good Luck!"}},
};
