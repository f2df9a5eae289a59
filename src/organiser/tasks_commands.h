// The organiser's tasks file as tovaquill-teams meets it: it prints the
// built-in tasks as a file to start from, checks a file without a display,
// and names teams and tells their tasks in the event's words. The game loads
// the file itself (app/tasks_cli.h).
#pragma once

#include <string>

// Puts the tasks file the game would read in play, for a report that names
// teams and a page that tells their tasks: $TOVAQUILL_TASKS, else tasks.toml
// in `directory` (the save file's; empty for the working directory). A
// refused file leaves the built-in tasks and words, after a warning.
void useEventTasks(const std::string& directory);

// --print-tasks: the built-in tasks as a tasks file on standard output.
// Returns the exit status.
int printTasksCommand();

// --check-tasks [FILE]: each task's texts as the screens will wrap them on
// standard output, the file's problems on standard error; without FILE, the
// file the game would read. Returns 0 exactly when the game would accept it.
int checkTasksCommand(const std::string& path, bool pathGiven);
