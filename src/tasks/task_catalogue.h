// The real-life tasks, in chains: one per relationship, plus the lone task of
// a single player who must first find a partner.
#pragma once

#include <cstdint>

struct Task {
    const char* instruction;
    const char* question;
    bool endsChain;
};

constexpr int kTaskCount = 29;
extern const Task TaskCatalogue[kTaskCount];

// First task of each relationship choice: single player, FAMILY, FRIENDS,
// LOVERS, STRANGERS.
extern const int32_t RelationshipStart[5];

// A chain as an operator sees it: the relationship it serves, the index of
// its first task and how many tasks it holds.
struct TaskChain {
    const char* relationship;
    int32_t first;
    int32_t length;
};

// In catalogue order: single player, LOVERS, FRIENDS, FAMILY, STRANGERS.
constexpr int kChainCount = 5;
extern const TaskChain TaskChains[kChainCount];

bool isTaskIndex(int32_t index); // 0 to 28
const Task& taskAt(int32_t index);
int32_t firstTaskFor(int32_t choice);
int32_t nextTaskIndex(int32_t index);

// The chain that holds the task at `index`; nullptr outside the catalogue
// (a finished team's -1 included: the save file does not keep its chain).
const TaskChain* chainOf(int32_t index);
