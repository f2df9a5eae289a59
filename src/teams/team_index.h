// A look-up index over allTeams: the first team carrying each code name,
// and the first free code name. allTeams stays a plain vector that any
// code may change, so the index checks itself against it before use and
// rebuilds when the names it saw are no longer there.
#pragma once

#include "teams/code_words.h"

#include <cstddef>
#include <cstdint>

// Brings the index up to date with allTeams: checks the names it has
// seen, then takes in the teams appended since.
void syncTeamIndex();

// For a caller that has only appended to allTeams since the last sync
// (the loader): takes in the new teams without checking the old ones.
void syncTeamIndexAfterAppend();

// Forgets everything; the next sync indexes the whole allTeams.
void resetTeamIndex();

// Makes room for `count` teams at once, sparing the loader step-wise growth.
void reserveTeamIndex(size_t count);

// Position of the first team carrying `name`, or -1. Reflects the last sync.
int32_t indexedTeamWith(CodeName name);

// The first code name no indexed team carries: suffixes from 0 upwards, and
// for each suffix the words in table order. Reflects the last sync.
CodeName indexedFirstFree();
