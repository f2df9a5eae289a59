// The real-life tasks, in chains: one per relationship, plus the lone task of
// a single player who must first find a partner. The chains' shape is fixed,
// since a save file keeps each team's place in it; the texts are built in, or
// an organiser's tasks file replaces them at start-up.
#pragma once

#include "teams/team_list.h"

#include <array>
#include <cstdint>
#include <iterator>
#include <string>

// A chain as an operator sees it: the relationship it serves, the index of
// its first task and how many tasks it holds.
struct TaskChain {
    const char* relationship;
    int32_t first;
    int32_t length;
};

enum Chain : int32_t { kPartnerChain, kLoversChain, kFriendsChain, kFamilyChain, kStrangersChain };
constexpr int kChainCount = 5;

// The one record of where each chain starts and ends, in catalogue order.
inline constexpr TaskChain TaskChains[] = {
    {"single player", 0, 1}, // kPartnerChain
    {"LOVERS", 1, 8},        // kLoversChain
    {"FRIENDS", 9, 8},       // kFriendsChain
    {"FAMILY", 17, 6},       // kFamilyChain
    {"STRANGERS", 23, 6},    // kStrangersChain
};
static_assert(std::size(TaskChains) == kChainCount, "TaskChains out of step with Chain");

constexpr bool chainsFillTheCatalogue() {
    int32_t next = 0;
    for (const TaskChain& chain : TaskChains) {
        if (chain.first != next || chain.length < 1)
            return false;
        next += chain.length;
    }
    return next == kTaskCount;
}
static_assert(chainsFillTheCatalogue(), "the chains must follow each other and hold every task");

// The single player's task: find somebody to play with. Confirming it leads
// to the choice of a relationship, not along a chain.
constexpr int32_t kFindPartnerTask = TaskChains[kPartnerChain].first;

// The chain of each relationship choice (GameSession): 0 the single player,
// then the relationship menu's options in the order it offers them.
constexpr int kRelationshipChoiceCount = 5;
inline constexpr Chain RelationshipChains[] = {
    kPartnerChain,   // 0: 1 PLAYER
    kFamilyChain,    // 1
    kFriendsChain,   // 2
    kLoversChain,    // 3
    kStrangersChain, // 4
};
static_assert(std::size(RelationshipChains) == kRelationshipChoiceCount,
              "one chain per relationship choice");

struct Task {
    std::string instruction; // shown on the task's description screen
    std::string question;    // asked on the confirmation screen
};
using TaskSet = std::array<Task, kTaskCount>;

// The texts built into the program.
const TaskSet& builtInTasks();

// Puts `tasks` in play in place of the built-in texts; start-up does it once,
// before any screen runs.
void useTasks(const TaskSet& tasks);

// The texts in play.
const TaskSet& tasksInPlay();

bool isTaskIndex(int32_t index); // 0 to 28
const Task& taskAt(int32_t index);
bool endsChain(int32_t index); // the last task of its chain
int32_t firstTaskFor(int32_t choice);
int32_t nextTaskIndex(int32_t index);

// The chain that holds the task at `index`; nullptr outside the catalogue
// (a finished team's -1 included: the save file does not keep its chain).
const TaskChain* chainOf(int32_t index);
