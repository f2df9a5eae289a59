// What every command of tovaquill-teams shares: its name in messages, its
// version, writing to standard output, and where the game beside it keeps
// its teams. Where that is, the game and this program tell by one rule
// (teams/game_dirs.h); the game's twins of the rest are in app/
// (command_line.h), which the organiser's program stays clear of.
#pragma once

#include <string>

// The program's name, as its messages begin.
constexpr const char* kToolName = "tovaquill-teams";

// "tovaquill-teams <version>\n", with the version of this build.
std::string toolVersionText();

// The setting names a database, or the one line that says why not. The
// reason names the offending part only, as the setting may hold a password.
bool namesDatabase(const std::string& setting, const char* from);

// Writes `text` to standard output and flushes it. False, after the line
// "tovaquill-teams: cannot write <what>: <reason>" on standard error, when
// it cannot.
bool writeToolOut(const char* what, const std::string& text);

// The save file the game beside this program uses, and the directory the
// game works in: from a build tree savedat.bin in the working directory;
// installed (its assets under ../share/games/tovaquill),
// $XDG_DATA_HOME/tovaquill/savedat.bin, else
// ~/.local/share/tovaquill/savedat.bin.
struct GameSaveFile {
    bool installed = false;
    std::string dir;  // installed: the game's directory; "" from a build tree (the working one)
    std::string path; // "" when installed and neither HOME nor XDG_DATA_HOME is usable
};
GameSaveFile gameSaveFile();

// The teams database the kiosk in the game's directory (gameSaveFile's)
// plays on, as its note there says (teams/database_note.h), for a tool run
// as the kiosk's user without TOVAQUILL_TEAMS: its connection string, after
// one line on standard error naming it and why; "" when there is no note.
// `from` gets the note's path, to name the setting in messages.
std::string kioskTeamsDatabase(std::string& from);
