#include "tasks/task_catalogue.h"

#include "teams/team_list.h"

#include <iterator>

const Task TaskCatalogue[kTaskCount] = {
    // single player
    {"Find somebody else to play with.", "Can you both confirm that you are here?", true}, // 0
    // LOVERS
    {"Hold hands for at least one minute.",
     "Can you both confirm that you held hands for at least one minute?", false}, // 1
    {"Kiss each other for at least one minute.",
     "Can you confirm that you both kissed for the duration of at least one minute?", false}, // 2
    {"Share one dessert using a single spoon.", "Did you share one dessert using a single spoon?",
     false}, // 3
    {"Slow dance together for one whole song.", "Did you slow dance together for one whole song?",
     false}, // 4
    {"Write each other a short love note and read it out loud.",
     "Did you both read your love notes out loud?", false}, // 5
    {"Take a photo of the two of you in front of the prettiest view nearby.",
     "Did you take a photo together in front of a pretty view?", false}, // 6
    {"Tell each other three things you love about the other.",
     "Did you each tell the other three things you love about them?", false}, // 7
    {"Loudly declare unending love for one-another.", "Did you both loudly declare unending love?",
     true}, // 8
    // FRIENDS
    {"High-five each other.", "Did you high-five each other?", false}, // 9
    {"Insult each other.", "Did you insult each other?", false},       // 10
    {"Hug.", "Did you hug?", false},                                   // 11
    {"Get two other people to play this game.", "Did you get two other people to play this game?",
     false}, // 12
    {"Drink each a glass of water.", "Can you confirm that you both drank a glass of water?",
     false}, // 13
    {"Improvise a piece of music together right now for several minutes.",
     "Did you improvise together?", false}, // 14
    {"Sing the chorus of a song together, loud enough for others to hear.",
     "Did you sing a chorus together, loud enough for others to hear?", false}, // 15
    {"Go play some other video games together.",
     "Did you both play some other video games together?", true}, // 16
    // FAMILY
    {"Pat each other on the back.", "Did you both pat each other on the back?", false}, // 17
    {"Together, call another family member and tell them what you're doing.",
     "Did you together call another family member and tell them what you are doing?", false}, // 18
    {"Go off for half an hour and have a tea/coffee together.",
     "Did you go have tea/coffee together?", false},                           // 19
    {"Paint a picture together.", "Did you paint a picture together?", false}, // 20
    {"Go see a movie together.", "Did you go see a movie together?", false},   // 21
    {"Tell each other your favourite family memory.",
     "Did you both tell each other a favourite family memory?", true}, // 22
    // STRANGERS
    {"Shake hands.", "Did you both shake hands?", false},              // 23
    {"Introduce yourselves.", "Did you introduce yourselves?", false}, // 24
    {"Get two other people to play this game.", "Did you get two other people to play this game?",
     false},                                                         // 25
    {"Meet back here in one hour.", "Are both of you back?", false}, // 26
    {"One of you should, unconditionally, gift the other 30 units of currency.",
     "Did one of you gift, unconditionally, the other 30 units of currency?", false},      // 27
    {"Kiss each other on the cheek.", "Did you both kiss each other on the cheek?", true}, // 28
};

// Indexed by the relationship choice, which follows the menu (FAMILY first),
// not the order of the chains above.
const int32_t RelationshipStart[5] = {0, 17, 9, 1, 23};

static_assert(kTaskCount == kTeamTaskCount,
              "the save file's task range out of step with the catalogue");

static_assert(std::size(RelationshipStart) == 5, "one start per relationship choice");

const TaskChain TaskChains[kChainCount] = {
    {"single player", 0, 1}, {"LOVERS", 1, 8},     {"FRIENDS", 9, 8},
    {"FAMILY", 17, 6},       {"STRANGERS", 23, 6},
};

namespace {

// What an index outside the catalogue reads: nothing to show, and no way on.
const Task kNoTask = {"", "", true};

} // namespace

bool isTaskIndex(int32_t index) {
    return index >= 0 && index < kTaskCount;
}

const Task& taskAt(int32_t index) {
    return isTaskIndex(index) ? TaskCatalogue[index] : kNoTask;
}

int32_t firstTaskFor(int32_t choice) {
    if (choice < 0 || choice >= static_cast<int32_t>(std::size(RelationshipStart)))
        return -1;
    return RelationshipStart[choice];
}

int32_t nextTaskIndex(int32_t index) {
    if (!isTaskIndex(index) || TaskCatalogue[index].endsChain)
        return -1;
    return index + 1;
}

const TaskChain* chainOf(int32_t index) {
    for (const TaskChain& chain : TaskChains) {
        if (index >= chain.first && index < chain.first + chain.length)
            return &chain;
    }
    return nullptr;
}
