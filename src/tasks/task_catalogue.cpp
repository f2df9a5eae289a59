/*
 * Keeps the texts of the tasks and answers where a team goes next. The texts are two sets, a
 * constant one made from the literals and one in play that useTasks overwrites. The steps through
 * the catalogue never look at the texts: they follow from the ranges in TaskChains, with chainOf
 * finding a task's chain and endsChain and nextTaskIndex building on it. An index outside the
 * catalogue gets an empty task, a null chain, false or -1, not an error.
 */
#include "tasks/task_catalogue.h"

#include <iterator>

namespace {

struct TaskText {
    const char* instruction;
    const char* question;
};

// The position is the task index that TaskChains and the save file use: LOVERS start at 1, FRIENDS
// at 9, FAMILY at 17 and STRANGERS at 23. Moving a pair gives it to another place in the chain, or
// even to another chain.
const TaskText kBuiltInTexts[] = {
    // single player
    {"Find somebody else to play with.", "Can you both confirm that you are here?"}, // 0
    // LOVERS
    {"Hold hands for at least one minute.",
     "Can you both confirm that you held hands for at least one minute?"}, // 1
    {"Kiss each other for at least one minute.",
     "Can you confirm that you both kissed for the duration of at least one minute?"}, // 2
    {"Share one dessert using a single spoon.",
     "Did you share one dessert using a single spoon?"}, // 3
    {"Slow dance together for one whole song.",
     "Did you slow dance together for one whole song?"}, // 4
    {"Write each other a short love note and read it out loud.",
     "Did you both read your love notes out loud?"}, // 5
    {"Take a photo of the two of you in front of the prettiest view nearby.",
     "Did you take a photo together in front of a pretty view?"}, // 6
    {"Tell each other three things you love about the other.",
     "Did you each tell the other three things you love about them?"}, // 7
    {"Loudly declare unending love for one-another.",
     "Did you both loudly declare unending love?"}, // 8
    // FRIENDS
    {"High-five each other.", "Did you high-five each other?"}, // 9
    {"Insult each other.", "Did you insult each other?"},       // 10
    {"Hug.", "Did you hug?"},                                   // 11
    {"Get two other people to play this game.",
     "Did you get two other people to play this game?"},                                       // 12
    {"Drink each a glass of water.", "Can you confirm that you both drank a glass of water?"}, // 13
    {"Improvise a piece of music together right now for several minutes.",
     "Did you improvise together?"}, // 14
    {"Sing the chorus of a song together, loud enough for others to hear.",
     "Did you sing a chorus together, loud enough for others to hear?"}, // 15
    {"Go play some other video games together.",
     "Did you both play some other video games together?"}, // 16
    // FAMILY
    {"Pat each other on the back.", "Did you both pat each other on the back?"}, // 17
    {"Together, call another family member and tell them what you're doing.",
     "Did you together call another family member and tell them what you are doing?"}, // 18
    {"Go off for half an hour and have a tea/coffee together.",
     "Did you go have tea/coffee together?"},                           // 19
    {"Paint a picture together.", "Did you paint a picture together?"}, // 20
    {"Go see a movie together.", "Did you go see a movie together?"},   // 21
    {"Tell each other your favourite family memory.",
     "Did you both tell each other a favourite family memory?"}, // 22
    // STRANGERS
    {"Shake hands.", "Did you both shake hands?"},              // 23
    {"Introduce yourselves.", "Did you introduce yourselves?"}, // 24
    {"Get two other people to play this game.",
     "Did you get two other people to play this game?"},      // 25
    {"Meet back here in one hour.", "Are both of you back?"}, // 26
    {"One of you should, unconditionally, gift the other 30 units of currency.",
     "Did one of you gift, unconditionally, the other 30 units of currency?"},       // 27
    {"Kiss each other on the cheek.", "Did you both kiss each other on the cheek?"}, // 28
};

// The array takes its size from its entries, so a pair too many or too few stops the build here.
// Their order is not checked.
static_assert(std::size(kBuiltInTexts) == kTaskCount, "one built-in text pair per task");

// The size is part of the parameter's type, so only a table of exactly kTaskCount pairs can be
// passed and the loop cannot overrun it.
TaskSet textsOf(const TaskText (&texts)[kTaskCount]) {
    TaskSet tasks;
    for (int i = 0; i < kTaskCount; ++i)
        tasks[i] = {texts[i].instruction, texts[i].question};
    return tasks;
}

TaskSet& inPlay() {
    static TaskSet tasks = builtInTasks();
    return tasks;
}

// What an index outside the catalogue reads: nothing to show.
const Task kNoTask;

} // namespace

const TaskSet& builtInTasks() {
    static const TaskSet tasks = textsOf(kBuiltInTexts);
    return tasks;
}

// Overwrites the set in place and takes no lock. References from taskAt or tasksInPlay stay valid
// and then read the new texts.
void useTasks(const TaskSet& tasks) {
    inPlay() = tasks;
}

const TaskSet& tasksInPlay() {
    return inPlay();
}

bool isTaskIndex(int32_t index) {
    return index >= 0 && index < kTaskCount;
}

// Refers either into the set in play or to one shared empty task, so a finished team's -1 can be
// passed without a check first.
const Task& taskAt(int32_t index) {
    return isTaskIndex(index) ? inPlay()[index] : kNoTask;
}

// True for 8, since LOVERS run from 1 to 1 + 8 - 1, and for 0, the only task of its chain. Outside
// the catalogue it is false, so false alone does not mean that another task follows.
bool endsChain(int32_t index) {
    const TaskChain* chain = chainOf(index);
    return chain && index == chain->first + chain->length - 1;
}

// The choice goes through RelationshipChains because the menu's order is not the catalogue's:
// choice 1 is FAMILY, whose first task is 17, and choice 3 is LOVERS, at 1.
int32_t firstTaskFor(int32_t choice) {
    if (choice < 0 || choice >= kRelationshipChoiceCount)
        return -1;
    return TaskChains[RelationshipChains[choice]].first;
}

// Without the endsChain test, index + 1 would run on into the next chain: from 8, the last of
// LOVERS, to 9, the first of FRIENDS. An index outside the catalogue needs its own test, as
// endsChain is false for it and -1 would become 0.
int32_t nextTaskIndex(int32_t index) {
    if (!isTaskIndex(index) || endsChain(index))
        return -1;
    return index + 1;
}

// Each range leaves out its end, so 16 is in FRIENDS and 17 in FAMILY. The pointer is into
// TaskChains itself, so a caller can subtract TaskChains to get the chain's number.
const TaskChain* chainOf(int32_t index) {
    for (const TaskChain& chain : TaskChains) {
        if (index >= chain.first && index < chain.first + chain.length)
            return &chain;
    }
    return nullptr;
}
