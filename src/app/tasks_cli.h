// The organiser's tasks file as the game meets it: loaded at start-up,
// before a display opens. tovaquill-teams prints and checks such files
// itself (organiser/tasks_commands.h).
#pragma once

#include "tasks/tasks_path.h"

// Puts the tasks file's texts in play; without a tasks.toml the built-in
// tasks stay. False, after one line per problem on standard error, when the
// file is refused or a file named by TOVAQUILL_TASKS is missing.
bool loadGameTasks();
