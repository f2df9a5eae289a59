// The organiser's tasks file as tovaquill-teams meets it: it prints the
// built-in tasks as a file to start from, checks a file without a display,
// and names teams and tells their tasks in the event's words. The game loads
// the file itself (app/tasks_cli.h).
#pragma once

#include <string>

// Puts the tasks file the game would read in play, for a report of a save
// file that names teams and a page that tells their tasks: $TOVAQUILL_TASKS,
// else tasks.toml in `directory` (the save file's; empty for the working
// directory). A refused file leaves the built-in tasks and words, after a
// warning.
void useEventTasks(const std::string& directory);

// The same for a teams database (`from` names the setting in messages): the
// tasks its kiosks recorded, so that any machine names teams and tells
// stories in the event's words. A database that keeps only their
// fingerprint (no kiosk of this version has started on it) leaves the file
// the game beside this program would read in play, with a warning when it
// is not of that fingerprint. False, after one line on standard error, when
// the database cannot be read, or when TOVAQUILL_TASKS names other tasks
// than the recorded ones. `fromDatabase`, when given, says whether the
// database's own tasks are now in play.
bool useDatabaseTasks(const std::string& conninfo, const char* from, bool* fromDatabase = nullptr);

// --print-tasks: the built-in tasks as a tasks file on standard output.
// Returns the exit status.
int printTasksCommand();

// --check-tasks [FILE]: each task's texts as the screens will wrap them on
// standard output, the file's problems on standard error; without FILE, the
// file the game beside this program would read (in its directory, or
// $TOVAQUILL_TASKS). With a database (`conninfo`, named by `from`), its
// kiosks' recorded tasks must be the same too. Returns 0 exactly when a
// kiosk would accept the file.
int checkTasksCommand(const std::string& path, bool pathGiven, const std::string& conninfo,
                      const char* from);
