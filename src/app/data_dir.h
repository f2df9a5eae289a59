// Where the game runs. From the source tree it runs in the working directory,
// as it always has. Installed, it runs in a per-user data directory
// (teams/game_dirs.h, which tovaquill-teams shares): it copies its assets
// there and works from there.
#pragma once

#include "teams/game_dirs.h"

#include <string>

// Creates `toDir` if needed and copies in every file of `fromDir` (and of its
// subdirectories) that it lacks. False (after one line on standard error per
// failure) when it cannot.
bool copyMissing(const std::string& fromDir, const std::string& toDir);

// For an installed copy: prepare the per-user directory and make it the
// working directory. False (after one line on standard error) on failure.
bool enterDataDir();
