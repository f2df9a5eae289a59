// What every command of tovaquill-teams shares: its name in messages, its
// version, writing to standard output, and where the game beside it keeps
// its teams. The game has its own twins in app/ (command_line.h,
// data_dir.h), which the organiser's program stays clear of.
#pragma once

#include <string>

// The program's name, as its messages begin.
constexpr const char* kToolName = "tovaquill-teams";

// "tovaquill-teams <version>\n", with the version of this build.
std::string toolVersionText();

// Writes `text` to standard output and flushes it. False, after the line
// "tovaquill-teams: cannot write <what>: <reason>" on standard error, when
// it cannot.
bool writeToolOut(const char* what, const std::string& text);

// The save file the game beside this program uses: from a build tree
// savedat.bin in the working directory; installed (its assets under
// ../share/games/tovaquill), $XDG_DATA_HOME/tovaquill/savedat.bin, else
// ~/.local/share/tovaquill/savedat.bin.
struct GameSaveFile {
    bool installed = false;
    std::string path; // "" when installed and neither HOME nor XDG_DATA_HOME is usable
};
GameSaveFile gameSaveFile();
