// savedat.bin: one line per team, four integers each followed by a comma.
// The reader and the writer live side by side in save_file.cpp.
#pragma once

#include "teams/durable_file.h"

#include "teams/team_list.h"

#include <cstdio>
#include <string>

// Where the teams are kept, relative to the working directory.
extern std::string saveFilePath;

// One line of the file (without its line end) to a team record. Its fresh
// code name is the first one free among the teams in allTeams.
Team parseTeamLine(const std::string& line);

// The line a team is saved as, without its line end: a damaged team's line
// exactly as it was read, any other in the standard form.
std::string formatTeamLine(const Team& team);

// The whole file as the next save writes it.
std::string teamsFileText();

// The reader on a file's contents: empties allTeams, fills it, and
// returns the loading lines it would print.
std::string loadTeamsFromText(const std::string& contents);

// The tools' reading of the save file at `path`: allTeams filled as the
// game would fill it, without the trace. When the file is missing or cannot
// be read, `reason` says why and the list is left alone.
ReadOutcome readTeamsFile(const std::string& path, std::string& reason);

// Loading lines go out in pieces of this size, so 100k teams' lines never
// pile up in memory and the reader of standard output starts on them while
// the rest is read.
constexpr size_t kTraceChunk = 64 * 1024;

// Appends the "loading line " of a team just loaded to `trace`, and hands the
// pieces to `out` (when given) each time they pass kTraceChunk. Every store
// traces its loading through here, so the lines never differ.
void traceLoadedTeam(std::string& trace, const Team& team, FILE* out);

// Empties allTeams and fills it from the save file, tracing each team.
// A file that exists but cannot be read is moved aside, with a message on
// standard error, so no save overwrites it.
void loadTeams();

// Called by start-up after loadTeams: when the file just loaded has lines
// that a save would not write back as they are (damaged bytes, another line
// end, text after the fourth comma...), keeps it as it was under the name
// "savedat.bin.as-found-<unix time>" and says so on standard error. If no
// copy can be kept, saves leave the file alone (reported) until one can.
void keepFileAsFound();

// Rewrites the save file from the whole allTeams, or leaves it when it still
// holds exactly that list. A failure is reported once on standard error
// until a save succeeds again; allTeams is never touched.
void saveTeams();
