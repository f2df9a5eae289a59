// Every team the game has made, in creation order, and the operations the
// stores use on it: making a team with the first free code name and finding
// one by its typed code name.
#pragma once

#include "teams/code_words.h"

#include <cstdint>
#include <string>
#include <vector>

struct Team {
    // The save file's first field: the game has never used it, but saves it
    // back as it was read, so files stay as their writers left them.
    int32_t reserved = -1;
    CodeName codeName;
    int32_t taskIndex = -1;  // -1: chain finished
    int32_t taskCounter = 1; // the n of "TASK n"; not saved
    // What the team's store calls it (a place in the save file, a row of the
    // database); not saved.
    int64_t storeKey = -1;
    // A save-file line whose numbers the game could never have written. Such
    // a team counts as finished and is written back exactly as it was read.
    bool damaged = false;
    std::string rawLine;
};

// Every team of this kiosk, in creation order: the save file's lines, or the
// teams a database store has loaded.
extern std::vector<Team> allTeams;

// How a look-up of a typed code name in this list ended.
enum class FindResult {
    Found,      // `position` holds the first team carrying the name
    NotACode,   // the text is no code name; nothing printed
    NoSuchTeam, // a code name no team carries; "ERRRRRR" printed
};

// Tasks in the catalogue, which holds exactly this many: a saved task index
// is -1 or below this.
constexpr int32_t kTaskCount = 29;

// Fills `team` with the first free code name and the fresh values.
void makeFreshTeam(Team& team);

// Appends a team with the first free code name, starting at `firstTask`,
// and returns its position.
int32_t createTeam(int32_t firstTask);

// Looks up the code name typed as `text`; on Found, `position` is that of the
// first team carrying it and is otherwise unchanged.
FindResult findTeamByCodeName(const std::string& text, int32_t& position);

// Traces a code name that no team carries, as every store does, and returns
// NoSuchTeam.
FindResult noSuchTeam();
