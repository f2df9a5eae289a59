/*
 * Loads the organiser's tasks file and puts it in play, or reports on standard error why the game
 * must not start.
 */
#include "app/tasks_cli.h"

#include "tasks/tasks_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

bool loadGameTasks() {
    bool named = false;
    const std::string path = gameTasksPath("", named); // in the game's directory by now
    TasksFile file;
    std::vector<std::string> problems;
    switch (loadTasksFile(path, path, file, problems)) {
    case TasksFileOutcome::Missing:
        // A missing file is an error only if TOVAQUILL_TASKS named it.
        if (!named)
            return true; // the built-in tasks
        fprintf(stderr, "tovaquill: %s: cannot read the tasks file TOVAQUILL_TASKS names: %s\n",
                path.c_str(), strerror(ENOENT));
        return false;
    case TasksFileOutcome::Refused:
        // Each problem gets its own line, so all of them can be mended in one go.
        for (const std::string& problem : problems)
            fprintf(stderr, "tovaquill: %s\n", problem.c_str());
        return false;
    case TasksFileOutcome::Accepted:
        useTasksFile(file);
        return true;
    }
    return false;
}
