#include "tasks/tasks_path.h"

#include <cstdlib>

std::string gameTasksPath(bool& named) {
    const char* value = getenv("TOVAQUILL_TASKS");
    named = value != nullptr && value[0] != '\0';
    return named ? value : "tasks.toml";
}
