// savedat.bin: one line per team, four integers each followed by a comma.
// The reader and the writer live side by side in save_file.cpp.
#pragma once

#include "teams/team_list.h"

#include <string>

// One line of the file (without its line end) to a team record.
Team parseTeamLine(const std::string& line);

// Empties the TeamList and fills it from the save file, tracing each team.
void loadTeams();

// Rewrites the save file from the whole TeamList.
void saveTeams();
