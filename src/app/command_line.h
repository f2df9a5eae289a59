// The command lines of the game and of tovaquill-teams: the version they
// print, the game's help, and the game's few options. They are answered
// before anything else starts, so they need no display.
#pragma once

#include <string>

// The two programs' names, as their messages begin.
constexpr const char* kGameProgram = "tovaquill";
constexpr const char* kTeamsProgram = "tovaquill-teams";

// "<program> <version>\n", with the version of this build.
std::string versionText(const char* program);

// The game's --help: its options, the environment variables it reads, and
// where the copy now running keeps its files.
std::string gameHelpText();

// The game's command line: -1 to go on and start the game, else the exit
// status once --version or --help has been answered (0) or a wrong command
// line reported (2).
int gameCommandLine(int argc, char** argv);

// Writes `text` to standard output and flushes it. False, after the line
// "<program>: cannot write <what>: <reason>" on standard error, when it cannot.
bool writeOut(const char* program, const char* what, const std::string& text);
