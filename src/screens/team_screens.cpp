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

const MessageScreen kWelcome{120,
                             kNoState,
                             kNoKeyRule,
                             true,
                             createTeam,
                             parkMouse,
                             {
                                 {Align::Centre, 80, 30, kGrey, "Welcome", nullptr, 0},
                                 {Align::Centre, 80, 50, kPaleYellow, nullptr, codeName, 0},
                                 {Align::Centre, 80, 70, kGrey, "to", nullptr, 0},
                                 {Align::Centre, 80, 90, kGrey, "Tovaquill Game", nullptr, 0},
                             }};

const MessageScreen kNameNotFound{120,
                                  kNoState,
                                  kNoKeyRule,
                                  true,
                                  nullptr,
                                  nullptr,
                                  {
                                      {Align::Centre, 80, 40, kGrey, "TEAM", nullptr, 0},
                                      {Align::Centre, 80, 55, kGrey, "NOT", nullptr, 0},
                                      {Align::Centre, 80, 70, kGrey, "FOUND", nullptr, 0},
                                  }};

const MessageScreen kWelcomeBack{120,
                                 kNoState,
                                 kNoKeyRule,
                                 true,
                                 nullptr,
                                 nullptr,
                                 {
                                     {Align::Centre, 80, 30, kGrey, "Welcome back", nullptr, 0},
                                     {Align::Centre, 80, 50, kPaleYellow, nullptr, codeName, 0},
                                     {Align::Centre, 80, 70, kGrey, "to", nullptr, 0},
                                     {Align::Centre, 80, 90, kGrey, "Tovaquill Game", nullptr, 0},
                                 }};

const MessageScreen kLevel{120,
                           kNoState,
                           kNoKeyRule,
                           true,
                           nullptr,
                           nullptr,
                           {
                               {Align::Left, 10, 10, kPaleYellow, nullptr, codeName, 0},
                               {Align::Centre, 80, 40, kGrey, "GET READY FOR", nullptr, 0},
                               {Align::Centre, 80, 60, kGrey, nullptr, taskNumber, 0},
                           }};

const MessageScreen kDescription{300,
                                 kNoState,
                                 kNoKeyRule,
                                 true,
                                 nullptr,
                                 nullptr,
                                 {
                                     {Align::Left, 10, 10, kPaleYellow, nullptr, codeName, 0},
                                     {Align::Centre, 80, 25, kGrey, nullptr, taskLabel, 10},
                                     {Align::Wrap, 10, 50, kGrey, nullptr, instruction, 40},
                                 }};

const MessageScreen kLogBackIn{120,
                               GS_GAME_GOODLUCK,
                               kNoKeyRule,
                               true,
                               nullptr,
                               nullptr,
                               {
                                   {Align::Centre, 80, 20, kGrey, "Log in again as", nullptr, 0},
                                   {Align::Centre, 80, 40, kPaleYellow, nullptr, codeName, 0},
                                   {Align::Centre, 80, 60, kGrey, "when the task", nullptr, 0},
                                   {Align::Centre, 80, 80, kGrey, "is completed.", nullptr, 0},
                               }};

const MessageScreen kGameOver{120,
                              kNoState,
                              kNoKeyRule,
                              true,
                              nullptr,
                              nullptr,
                              {
                                  {Align::Left, 10, 10, kPaleYellow, nullptr, codeName, 0},
                                  {Align::Centre, 80, 55, kGrey, "confirmation failed", nullptr, 0},
                              }};

const MessageScreen kSuccess{120,
                             kNoState,
                             kNoKeyRule,
                             true,
                             nullptr,
                             nullptr,
                             {
                                 {Align::Centre, 80, 20, kGrey, "CONGRATULATIONS", nullptr, 0},
                                 {Align::Centre, 80, 40, kGrey, "Success for", nullptr, 0},
                                 {Align::Centre, 80, 60, kGrey, nullptr, confirmedTask, 0},
                                 {Align::Centre, 80, 80, kGrey, "confirmed.", nullptr, 0},
                             }};

// Never clears: the texts stand on the confirmation's last picture and a
// growing field of scattered pixels.
const MessageScreen kFinished{300,
                              GS_INTRO_GAMENAME,
                              50,
                              false,
                              nullptr,
                              nullptr,
                              {
                                  {Align::Centre, 80, 20, kWhite, "CONGRATULATIONS", nullptr, 0},
                                  {Align::Centre, 80, 35, kWhite, "TO TEAM", nullptr, 0},
                                  {Align::Centre, 80, 50, kWhite, nullptr, codeName, 0},
                                  {Align::Centre, 80, 65, kWhite, "YOU HAVE FINISHED", nullptr, 0},
                                  {Align::Centre, 80, 80, kWhite, "THE GAME", nullptr, 0},
                              }};

const MessageScreen kGoodLuck{120,
                              GS_INTRO_GAMENAME,
                              kNoKeyRule,
                              true,
                              nullptr,
                              nullptr,
                              {
                                  {Align::Centre, 80, 40, kGrey, "Good Luck!", nullptr, 0},
                              }};

} // namespace

void welcomeScreen() {
    runMessageScreen(kWelcome);
}
void nameNotFoundScreen() {
    runMessageScreen(kNameNotFound);
}
void welcomeBackScreen() {
    runMessageScreen(kWelcomeBack);
}
void levelScreen() {
    runMessageScreen(kLevel);
}
void descriptionScreen() {
    runMessageScreen(kDescription);
}
void logBackInScreen() {
    runMessageScreen(kLogBackIn);
}
void gameOverScreen() {
    runMessageScreen(kGameOver);
}
void successScreen() {
    runMessageScreen(kSuccess);
}
void finishedScreen() {
    runMessageScreen(kFinished);
}
void goodLuckScreen() {
    runMessageScreen(kGoodLuck);
}
