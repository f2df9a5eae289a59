// An organiser's tasks file: the catalogue's texts in TOML, the partner
// search as [partner] and each relationship's chain as an array of tables
// ([[lovers]] and so on) with exactly the chain's number of tasks. Every text
// must show whole on its screen, so a file is taken whole or not at all.
#pragma once

#include "tasks/task_catalogue.h"

#include <string>
#include <vector>

// How the screens show the texts: the word wrap's width and the lines that
// fit below each text's top (the description screen's instruction from y 50
// to the canvas's foot; the confirmation's question from y 25 to the players'
// labels at y 78).
constexpr unsigned kTaskTextWidth = 18;
constexpr int kInstructionLines = 7;
constexpr int kQuestionLines = 5;

// The table header a task of `chain` stands under in the file: "[partner]",
// "[[lovers]]", "[[friends]]"...
std::string chainHeader(Chain chain);

// Reads tasks from the TOML text of a file called `name` (as messages give
// it). Each problem becomes one line "name:line: what is wrong", in file
// order. `tasks` receives every text found, even when there are problems
// (the missing ones stay empty); true when there are none.
bool parseTasksFile(const std::string& text, const std::string& name, TaskSet& tasks,
                    std::vector<std::string>& problems);

enum class TasksFileOutcome { Missing, Accepted, Refused };

// parseTasksFile on the file at `path`; Missing when there is no such file,
// Refused (with one problem) when it cannot be read or is no regular file.
TasksFileOutcome loadTasksFile(const std::string& path, const std::string& name, TaskSet& tasks,
                               std::vector<std::string>& problems);

// The tasks as a tasks file, with a comment on how to write one and on each
// chain; parseTasksFile reads it back to the same tasks.
std::string formatTasksFile(const TaskSet& tasks);

// 16 hexadecimal digits (FNV-1a, 64 bits) over the texts, in catalogue order:
// two kiosks show the same tasks exactly when their fingerprints agree.
std::string tasksFingerprint(const TaskSet& tasks);
