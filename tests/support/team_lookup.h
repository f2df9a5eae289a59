// A typed code name's position in allTeams, for tests that only need
// where a team is.
#pragma once

#include "teams/team_list.h"

#include <cstdint>
#include <string>

// -1 when the text names no team or is no code name.
inline int32_t positionOf(const std::string& text) {
    int32_t position = -1;
    return findTeamByCodeName(text, position) == FindResult::Found ? position : -1;
}
