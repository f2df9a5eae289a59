// Where the game's two programs find its files. From a build tree the game
// runs in the working directory, as it always has. Installed (its assets
// under ../share/games/tovaquill next to the program's directory), it runs in
// a per-user data directory, so the save file survives upgrades and never
// lands wherever the command was typed; tovaquill-teams installed beside it
// reads the game's files there too.
#pragma once

#include <string>

// The installed asset directory that belongs to the program at `exePath`, or
// "" when the program is not an installed copy.
std::string installedAssetDir(const std::string& exePath);

// $XDG_DATA_HOME/tovaquill, else $HOME/.local/share/tovaquill; "" when
// neither variable is usable.
std::string userDataDir();

// Where a program of this game finds its files.
struct GameDirs {
    bool installed = false; // else it works in the working directory
    std::string assetDir;   // installed: the read-only assets
    std::string dataDir;    // installed: userDataDir(), "" when that is unusable
};

// For the program now running, as /proc/self/exe names it; a program whose
// path cannot be read counts as one in a build tree.
GameDirs gameDirs();
