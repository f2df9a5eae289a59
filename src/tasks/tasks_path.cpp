/*
 * Only works out which path applies and never checks the disk, so a missing file goes unnoticed
 * here.
 */
#include "tasks/tasks_path.h"

#include <cstdlib>

std::string gameTasksPath(const std::string& directory, bool& named) {
    const char* value = getenv("TOVAQUILL_TASKS");
    named = value != nullptr && value[0] != '\0';
    if (named)
        return value;
    return directory.empty() ? "tasks.toml" : directory + "/tasks.toml";
}
