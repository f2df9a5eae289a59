// Every team the game has made, in creation order, and the operations the
// screens use on it: making a team with the first free code name and finding
// one by its typed code name.
#pragma once

#include "teams/code_words.h"

#include <cstdint>
#include <string>
#include <vector>

struct Team {
    int32_t reserved = -1; // kept for the save file only
    CodeName codeName;
    int32_t taskIndex = -1;  // -1: chain finished
    int32_t taskCounter = 1; // the n of "TASK n"; not saved
    // A save-file line whose numbers the game could never have written. Such
    // a team counts as finished and is written back exactly as it was read.
    bool damaged = false;
    std::string rawLine;
};

extern std::vector<Team> TeamList;

// Fills `team` with the first free code name and the fresh values.
void makeFreshTeam(Team& team);

// Appends a team for the session's relationship choice and makes it current.
void createTeam();

// Parses `text` and makes the first team carrying that code name current.
// Prints "ERRRRRR" when the text is a code name no team carries.
bool findTeamByCodeName(const std::string& text);

// The team at the session's current team index.
Team& currentTeam();
