#include "organiser/tasks_commands.h"

#include "organiser/tool_cli.h"

#include "frame/text_measure.h"
#include "tasks/task_catalogue.h"
#include "tasks/tasks_file.h"
#include "tasks/tasks_path.h"
#include "teams/operator_word.h"
#include "teams/pg_link.h"
#include "teams/pg_tasks.h"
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

// A tasks file as the game reads it, before it is put in play.
struct LocalTasks {
    bool named = false; // by TOVAQUILL_TASKS
    std::string path;   // "" when there is no place to look for one
    TasksFileOutcome outcome = TasksFileOutcome::Missing;
    TasksFile file;
};

LocalTasks readLocalTasks(const std::string& path, bool named) {
    LocalTasks local;
    local.named = named;
    local.path = path;
    std::vector<std::string> problems;
    if (!path.empty())
        local.outcome = loadTasksFile(path, path, local.file, problems);
    return local;
}

// As the game would: a refused file leaves the built-in tasks and words.
void useLocalTasks(const LocalTasks& local) {
    switch (local.outcome) {
    case TasksFileOutcome::Missing:
        return;
    case TasksFileOutcome::Refused:
        fprintf(stderr,
                "%s: warning: the game refuses %s (tovaquill-teams --check-tasks %s "
                "says why); teams are named with the built-in words\n",
                kToolName, local.path.c_str(), local.path.c_str());
        return;
    case TasksFileOutcome::Accepted:
        // The words name the teams; the tasks' texts tell a team's story.
        useTasksFile(local.file);
        return;
    }
}

// The tasks file the game beside this program reads (its directory's, or
// TOVAQUILL_TASKS); "" for an installed game that has no directory.
std::string gameTasksFile(bool& named) {
    const GameSaveFile game = gameSaveFile();
    const std::string path = gameTasksPath(game.dir, named);
    return named || !game.installed || !game.dir.empty() ? path : "";
}

// The database's tasks file, when it is whole: its fingerprint must be the
// one recorded beside it. Its words were checked against the operator word
// of the kiosk that recorded it, not this machine's, so a problem the parse
// finds here does not matter once the fingerprints agree.
bool keptTasksFile(const PgTasks& kept, TasksFile& file) {
    std::vector<std::string> problems;
    if (kept.text.empty())
        return false;
    parseTasksFile(kept.text, "the teams database's tasks", file, problems);
    return tasksFingerprint(file) == kept.fingerprint;
}

// What the database keeps of its kiosks' tasks; false after one line on
// standard error when it cannot be read.
bool readKeptTasks(const std::string& conninfo, const char* from, PgTasks& kept) {
    std::string failure;
    if (readPgTasks(conninfo.c_str(), kept, failure))
        return true;
    fprintf(stderr, "%s: %s: %s\n", kToolName, from, failure.c_str());
    return false;
}

// A kiosk of the database with these tasks would refuse to start on it: one
// line on standard error, and false. Agreeing tasks, or none recorded, get a
// line on standard output.
bool agreesWithDatabase(const std::string& file, const TasksFile& tasks,
                        const std::string& conninfo, const char* from) {
    PgTasks kept;
    if (!namesDatabase(conninfo, from) || !readKeptTasks(conninfo, from, kept))
        return false;
    if (kept.denied) {
        fprintf(stderr,
                "%s: %s: this role may not read the kiosks' tasks (GRANT SELECT ON "
                "teams_tasks to it)\n",
                kToolName, from);
        return false;
    }
    const std::string mine = tasksFingerprint(tasks);
    if (!kept.fingerprint.empty() && kept.fingerprint != mine) {
        fprintf(stderr,
                "%s: %s holds other tasks (fingerprint %s) than the kiosks of the teams "
                "database (%s) show (fingerprint %s); a kiosk with this file would refuse to "
                "start\n",
                kToolName, file.c_str(), mine.c_str(), from, kept.fingerprint.c_str());
        return false;
    }
    return writeToolOut("to standard output",
                        kept.fingerprint.empty()
                            ? "the teams database records no tasks yet: the first kiosk to "
                              "start on it records its own\n"
                            : "the kiosks of the teams database show these tasks\n");
}

} // namespace

bool useDatabaseTasks(const std::string& conninfo, const char* from, bool* fromDatabase) {
    if (fromDatabase)
        *fromDatabase = false;
    std::string why;
    if (!isPgConninfo(conninfo.c_str(), why))
        return true; // the command itself says what is wrong with the setting
    PgTasks kept;
    if (!readKeptTasks(conninfo, from, kept))
        return false;
    loadOperatorWord(); // as the game checks the words
    bool named = false;
    const std::string path = gameTasksFile(named);
    const LocalTasks local = readLocalTasks(path, named);
    // A file named here that is not the event's would name every team wrongly.
    if (local.named && local.outcome == TasksFileOutcome::Accepted && !kept.fingerprint.empty() &&
        tasksFingerprint(local.file) != kept.fingerprint) {
        fprintf(stderr,
                "%s: TOVAQUILL_TASKS names other tasks (%s, fingerprint %s) than the kiosks of "
                "the teams database (%s) show (fingerprint %s); name the event's tasks file, "
                "or unset TOVAQUILL_TASKS to use the database's\n",
                kToolName, local.path.c_str(), tasksFingerprint(local.file).c_str(), from,
                kept.fingerprint.c_str());
        return false;
    }
    TasksFile event;
    if (keptTasksFile(kept, event)) {
        useTasksFile(event);
        if (fromDatabase)
            *fromDatabase = true;
        return true;
    }
    if (kept.denied)
        fprintf(stderr,
                "%s: warning: this role may not read the event's tasks in the teams database "
                "(GRANT SELECT ON teams_tasks to it); teams are named with the tasks here\n",
                kToolName);
    else if (!kept.text.empty())
        fprintf(stderr,
                "%s: warning: the tasks kept in the teams database are not whole (not of "
                "fingerprint %s); teams are named with the tasks here\n",
                kToolName, kept.fingerprint.c_str());
    useLocalTasks(local);
    const std::string here = tasksFingerprint(tasksFileInPlay());
    if (!kept.fingerprint.empty() && kept.text.empty() && here != kept.fingerprint)
        fprintf(stderr,
                "%s: warning: the teams database keeps only the fingerprint of its kiosks' "
                "tasks (%s) until a kiosk of this version starts on it, and the tasks here "
                "(%s, fingerprint %s) are others: teams may be named wrongly\n",
                kToolName, kept.fingerprint.c_str(),
                local.outcome == TasksFileOutcome::Accepted ? local.path.c_str()
                                                            : "the built-in ones",
                here.c_str());
    return true;
}

void useEventTasks(const std::string& directory) {
    bool named = false;
    const std::string path = gameTasksPath(directory, named);
    loadOperatorWord(); // as the game checks the words
    useLocalTasks(readLocalTasks(path, named));
}

int printTasksCommand() {
    return writeToolOut("to standard output", formatTasksFile(builtInTasksFile())) ? 0 : 1;
}

int checkTasksCommand(const std::string& path, bool pathGiven, const std::string& conninfo,
                      const char* from) {
    bool named = pathGiven;
    const std::string file = pathGiven ? path : gameTasksFile(named);
    if (file.empty()) {
        fprintf(stderr,
                "%s: neither HOME nor XDG_DATA_HOME says where the game keeps its tasks file; "
                "set one, or name the file\n",
                kToolName);
        return 1;
    }
    loadOperatorWord(); // the code words must not be it
    TasksFile tasks;
    std::vector<std::string> problems;
    const TasksFileOutcome outcome = loadTasksFile(file, file, tasks, problems);
    if (outcome == TasksFileOutcome::Missing && !named) {
        const std::string text =
            "No " + file + (file.find('/') == std::string::npos ? " here" : "") +
            ": the game uses its built-in tasks.\n" + wrappedTasks(builtInTasksFile()) +
            "fingerprint: " + tasksFingerprint(builtInTasksFile()) + "\n";
        if (!writeToolOut("to standard output", text))
            return 1;
        return conninfo.empty() || agreesWithDatabase(file, builtInTasksFile(), conninfo, from) ? 0
                                                                                                : 1;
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
    if (outcome != TasksFileOutcome::Accepted)
        return 1;
    return conninfo.empty() || agreesWithDatabase(file, tasks, conninfo, from) ? 0 : 1;
}
