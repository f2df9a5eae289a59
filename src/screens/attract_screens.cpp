// The two attract screens that alternate while nobody plays.
#include "screens/screens.h"

#include "screens/message_screen.h"

// At its limit this screen hands over to GS_INTRO_SCORES, the other half of the alternation.
const MessageScreen kTitle{
    .limit = 120,
    .stateAtLimit = GS_INTRO_SCORES,
    .keyRuleAfter = 0,
    .texts =
        {
            {Align::Centre, 80, 40, Colour::Grey, kTitleText, nullptr, 0, 20},
            {Align::Centre, 80, 95, Colour::Grey, kPressSpaceText},
        },
};

// GS_INTRO_GAMENAME leads back to the title, which closes the loop.
const MessageScreen kSecondAttract{
    .limit = 120,
    .stateAtLimit = GS_INTRO_GAMENAME,
    .keyRuleAfter = 0,
    .texts = {{Align::Centre, 80, 95, Colour::Grey, kPressSpaceText}},
};
