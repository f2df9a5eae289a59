// An organiser's tasks file: the catalogue's texts in TOML, the partner
// search as [partner] and each relationship's chain as an array of tables
// ([[lovers]] and so on) with exactly the chain's number of tasks; and, when
// the event has a language of its own, the screens' other texts as [texts]
// and the code words as `words`. Every text must show whole on its screen,
// so a file is taken whole or not at all.
#pragma once

#include "tasks/screen_texts.h"
#include "tasks/task_catalogue.h"
#include "teams/code_words.h"

#include <cstddef>
#include <string>
#include <vector>

// How the screens show the texts: the word wrap's width and the lines that
// fit below each text's top (the description screen's instruction from y 50
// to the canvas's foot; the confirmation's question from y 25 to the players'
// labels at y 78).
constexpr unsigned kTaskTextWidth = 18;
constexpr int kInstructionLines = 7;
constexpr int kQuestionLines = 5;

// What a file may hold before the parser sees it, far beyond any event's
// file: the parser recurses once per part of a dotted key and once per value
// nested in another, and a file of many megabytes only costs time and memory.
// A file past a bound is refused with one line.
constexpr size_t kTasksFileMaxBytes = 1024 * 1024;
constexpr int kTasksFileMaxKeyParts = 16; // a.b.c is 3
constexpr int kTasksFileMaxNesting = 16;  // arrays and inline tables inside one another

// A refused file lists this many problems at most, then how many more it has.
constexpr size_t kTasksFileMaxProblems = 50;

// The table header a task of `chain` stands under in the file: "[partner]",
// "[[lovers]]", "[[friends]]"...
std::string chainHeader(Chain chain);

// What a file gives the game. Tasks are all in the file; the screen texts
// and the code words it leaves out keep the built-in ones.
struct TasksFile {
    TaskSet tasks;
    ScreenTexts texts = builtInScreenTexts();
    CodeWordList words = builtInCodeWords();
};

// The built-in game, as a file would give it.
TasksFile builtInTasksFile();

// The tasks, texts and words in play.
TasksFile tasksFileInPlay();

// Puts the file's tasks, texts and words in play.
void useTasksFile(const TasksFile& file);

// Reads tasks from the TOML text of a file called `name` (as messages give
// it); a UTF-8 byte-order mark at its start is no part of it. Each problem
// becomes one line "name:line: what is wrong", in file order. `file` receives every text found,
// even when there are problems (missing tasks stay empty); true when there are none. Code words are
// checked against the operator word in play.
bool parseTasksFile(const std::string& text, const std::string& name, TasksFile& file,
                    std::vector<std::string>& problems);

enum class TasksFileOutcome { Missing, Accepted, Refused };

// parseTasksFile on the file at `path`; Missing when there is no such file,
// Refused (with one problem) when it cannot be read or is no regular file.
TasksFileOutcome loadTasksFile(const std::string& path, const std::string& name, TasksFile& file,
                               std::vector<std::string>& problems);

// A complete tasks file, with a comment on how to write one, on each chain,
// the texts and the words; parseTasksFile reads it back to the same.
std::string formatTasksFile(const TasksFile& file);

// 16 hexadecimal digits (FNV-1a, 64 bits) over the tasks in catalogue order,
// then each screen text and the words where they differ from the built-in
// ones (so a file of tasks alone keeps the fingerprint it always had): two
// kiosks show the same game exactly when their fingerprints agree.
std::string tasksFingerprint(const TasksFile& file);
