#include "organiser/tasks_commands.h"

#include "organiser/tool_cli.h"

#include "frame/text_measure.h"
#include "tasks/task_catalogue.h"
#include "tasks/tasks_file.h"
#include "tasks/tasks_path.h"
#include "teams/operator_word.h"
#include "teams/save_file.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

namespace {

// One text as its screen shows it: each line in a frame the width of the
// screen's lines, so the room left on each is plain to see.
std::string framed(const char* what, const std::string& text, int maxLines) {
    const std::vector<std::string> lines = wrapLines(text, kTaskTextWidth);
    std::string out = "  " + std::string(what) + " (" + std::to_string(lines.size()) + " of " +
                      std::to_string(maxLines) + " lines):\n";
    for (const std::string& line : lines) {
        const size_t used = characterCount(line);
        out += "    |" + line +
               std::string(used < kTaskTextWidth ? kTaskTextWidth - used : 0, ' ') + "|\n";
    }
    return out;
}

// A screen text as its screen draws it: each line in a frame its place's
// width, centred or against the side it is drawn from.
std::string framedText(const TextPlace& place, const std::string& text) {
    const std::vector<std::string> lines = textLines(text);
    std::string out = "[texts] " + std::string(place.key) + ", " + place.place + " (" +
                      std::to_string(lines.size()) + " of " + std::to_string(place.lines) +
                      (place.lines == 1 ? " line" : " lines") + "):\n";
    for (const std::string& line : lines) {
        const size_t used = characterCount(line);
        const size_t room = used < place.width ? place.width - used : 0;
        const size_t before = place.align == TextAlign::Centre  ? room / 2
                              : place.align == TextAlign::Right ? room
                                                                : 0;
        out += "    |" + std::string(before, ' ') + line + std::string(room - before, ' ') + "|\n";
    }
    return out;
}

std::string wordList(const CodeWordList& words) {
    std::string out = "words:\n";
    std::string line = "   ";
    for (const std::string& word : words) {
        if (line.size() + 1 + word.size() > 78) {
            out += line + "\n";
            line = "   ";
        }
        line += " " + word;
    }
    return out + line + "\n";
}

std::string wrappedTasks(const TasksFile& file) {
    const TaskSet& tasks = file.tasks;
    std::string out;
    for (int c = 0; c < kChainCount; ++c) {
        const TaskChain& chain = TaskChains[c];
        for (int i = 0; i < chain.length; ++i) {
            const Task& task = tasks[chain.first + i];
            if (task.instruction.empty() && task.question.empty())
                continue; // not in the file
            out += chainHeader(static_cast<Chain>(c));
            if (chain.length > 1)
                out += " task " + std::to_string(i + 1) + " of " + std::to_string(chain.length);
            out += "\n";
            out += framed("instruction, on the task screen", task.instruction, kInstructionLines);
            out += framed("question, on the confirmation screen", task.question, kQuestionLines);
        }
    }
    for (int i = 0; i < kScreenTextCount; ++i)
        out += framedText(TextPlaces[i], file.texts[i]);
    return out + wordList(file.words);
}

// The save file keeps word numbers: new words rename the teams it holds.
void renamingWarning(const std::string& file, const CodeWordList& words) {
    if (words == builtInCodeWords())
        return;
    const std::filesystem::path save =
        std::filesystem::path(file).parent_path() / std::filesystem::path(saveFilePath);
    std::error_code error;
    if (!std::filesystem::exists(save, error))
        return;
    const CodeWordList& before = builtInCodeWords();
    std::string examples;
    for (int i = 0; i < kCodeWordCount && examples.size() < 60; ++i)
        if (words[i] != before[i])
            examples += (examples.empty() ? "" : ", ") + before[i] + " becomes " + words[i];
    fprintf(stderr,
            "%s: warning: its words rename every team saved in %s, since the save file keeps "
            "each team's word by its number (%s...)\n",
            file.c_str(), save.c_str(), examples.c_str());
}

} // namespace

void useEventTasks(const std::string& directory) {
    bool named = false;
    std::string path = gameTasksPath(named);
    if (!named && !directory.empty())
        path = directory + "/" + path;
    loadOperatorWord(); // as the game checks the words
    TasksFile file;
    std::vector<std::string> problems;
    switch (loadTasksFile(path, path, file, problems)) {
    case TasksFileOutcome::Missing:
        return;
    case TasksFileOutcome::Refused:
        fprintf(stderr,
                "%s: warning: the game refuses %s (tovaquill-teams --check-tasks %s "
                "says why); teams are named with the built-in words\n",
                kToolName, path.c_str(), path.c_str());
        return;
    case TasksFileOutcome::Accepted:
        // The words name the teams; the tasks' texts tell a team's story.
        useTasksFile(file);
        return;
    }
}

int printTasksCommand() {
    return writeToolOut("to standard output", formatTasksFile(builtInTasksFile())) ? 0 : 1;
}

int checkTasksCommand(const std::string& path, bool pathGiven) {
    bool named = pathGiven;
    const std::string file = pathGiven ? path : gameTasksPath(named);
    loadOperatorWord(); // the code words must not be it
    TasksFile tasks;
    std::vector<std::string> problems;
    const TasksFileOutcome outcome = loadTasksFile(file, file, tasks, problems);
    if (outcome == TasksFileOutcome::Missing && !named) {
        const std::string text = "No " + file + " here: the game uses its built-in tasks.\n" +
                                 wrappedTasks(builtInTasksFile()) +
                                 "fingerprint: " + tasksFingerprint(builtInTasksFile()) + "\n";
        return writeToolOut("to standard output", text) ? 0 : 1;
    }
    if (outcome == TasksFileOutcome::Missing) {
        fprintf(stderr, "%s: cannot read the tasks file: %s\n", file.c_str(), strerror(ENOENT));
        return 1;
    }
    // The texts that were found, even in a refused file, so that each can be
    // mended where it stands.
    std::string text = wrappedTasks(tasks);
    if (outcome == TasksFileOutcome::Accepted)
        text +=
            file + ": the game accepts these tasks; fingerprint: " + tasksFingerprint(tasks) + "\n";
    if (!writeToolOut("to standard output", text))
        return 1;
    renamingWarning(file, tasks.words);
    for (const std::string& problem : problems)
        fprintf(stderr, "%s\n", problem.c_str());
    if (outcome == TasksFileOutcome::Refused)
        fprintf(stderr, "%s: the game would refuse this file (%zu %s)\n", file.c_str(),
                problems.size(), problems.size() == 1 ? "problem" : "problems");
    return outcome == TasksFileOutcome::Accepted ? 0 : 1;
}
