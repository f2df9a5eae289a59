// Which tasks file an event uses: the game reads it at start-up, and
// tovaquill-teams names teams and tells their tasks with the same file.
#pragma once

#include <string>

// The file the game reads: the one TOVAQUILL_TASKS names when it is set and
// not empty (`named` is then true), else tasks.toml in `directory`, the
// game's ("" for the working directory: the game reads it once it has
// entered its own).
std::string gameTasksPath(const std::string& directory, bool& named);
