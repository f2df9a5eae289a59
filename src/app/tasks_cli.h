// The organiser's tasks file as the two programs meet it: the game loads it
// at start-up, before it opens a display; tovaquill-teams prints the built-in
// tasks as a file to start from and checks a file without a display.
#pragma once

#include <string>

// The file the game reads: the one TOVAQUILL_TASKS names when it is set and
// not empty (`named` is then true), else tasks.toml in the working directory.
std::string gameTasksPath(bool& named);

// Puts the tasks file's texts in play; without a tasks.toml the built-in
// tasks stay. False, after one line per problem on standard error, when the
// file is refused or a file named by TOVAQUILL_TASKS is missing.
bool loadGameTasks();

// Puts the code words of the tasks file the game would read in play, for a
// report that names teams: $TOVAQUILL_TASKS, else tasks.toml in `directory`
// (the save file's; empty for the working directory). A refused file leaves
// the built-in words, after a warning.
void useReportWords(const std::string& directory);

// --print-tasks: the built-in tasks as a tasks file on standard output.
// Returns the exit status.
int printTasksCommand();

// --check-tasks [FILE]: each task's texts as the screens will wrap them on
// standard output, the file's problems on standard error; without FILE, the
// file the game would read. Returns 0 exactly when the game would accept it.
int checkTasksCommand(const std::string& path, bool pathGiven);
