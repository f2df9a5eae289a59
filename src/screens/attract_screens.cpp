// The two attract screens that alternate while nobody plays.
#include "app/session.h"
#include "screens/message_screen.h"
#include "screens/screens.h"

namespace {

const MessageScreen kTitle{120,
                           GS_INTRO_SCORES,
                           0,
                           true,
                           nullptr,
                           nullptr,
                           {
                               {Align::Centre, 80, 40, kGrey, "TOVAQUILL", nullptr, 0},
                               {Align::Centre, 80, 60, kGrey, "GAME", nullptr, 0},
                               {Align::Centre, 80, 95, kGrey, "press space to play", nullptr, 0},
                           }};

const MessageScreen kScores{120,
                            GS_INTRO_GAMENAME,
                            0,
                            true,
                            nullptr,
                            nullptr,
                            {
                                {Align::Centre, 80, 95, kGrey, "press space to play", nullptr, 0},
                            }};

} // namespace

void titleScreen() {
    runMessageScreen(kTitle);
}
void scoresScreen() {
    runMessageScreen(kScores);
}
