/*
 * Keeps the teams in a growing vector and leaves questions about names to the index, which is
 * synced before each one because other code may have changed the vector.
 */
#include "teams/team_list.h"

#include "teams/team_index.h"

#include <cstdio>

std::vector<Team> allTeams;

void makeFreshTeam(Team& team) {
    syncTeamIndex();
    team = Team{}; // reserved -1, taskIndex -1, taskCounter 1
    team.codeName = indexedFirstFree();
}

int32_t createTeam(int32_t firstTask) {
    Team team;
    makeFreshTeam(team);
    // These follow makeFreshTeam because it overwrites the whole team, which would put both back
    // to -1.
    team.taskIndex = firstTask;
    team.reserved = 0;
    allTeams.push_back(team);
    return static_cast<int32_t>(allTeams.size()) - 1;
}

FindResult findTeamByCodeName(const std::string& text, int32_t& position) {
    CodeName name;
    if (!parseCodeName(text, name))
        return FindResult::NotACode;
    syncTeamIndex();
    const int32_t found = indexedTeamWith(name);
    if (found < 0)
        return noSuchTeam();
    position = found;
    return FindResult::Found;
}

FindResult noSuchTeam() {
    printf("ERRRRRR\n");
    fflush(stdout);
    return FindResult::NoSuchTeam;
}
