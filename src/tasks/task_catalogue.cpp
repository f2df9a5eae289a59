#include "tasks/task_catalogue.h"
const Task TaskCatalogue[kTaskCount] = {
    {"Find somebody else to play with.", "Can you both confirm that you are here?", true}};
const int32_t RelationshipStart[5] = {0, 17, 9, 1, 23};
bool isTaskIndex(int32_t index) {
    return index >= 0 && index < kTaskCount;
}
const Task& taskAt(int32_t index) {
    return TaskCatalogue[index];
}
int32_t firstTaskFor(int32_t choice) {
    return RelationshipStart[choice];
}
int32_t nextTaskIndex(int32_t index) {
    return TaskCatalogue[index].endsChain ? -1 : index + 1;
}
