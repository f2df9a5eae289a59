#include "teams/team_list.h"

#include "app/session.h"
#include "tasks/task_catalogue.h"
#include "teams/team_index.h"

#include <cstdio>

std::vector<Team> TeamList;

void makeFreshTeam(Team& team) {
    syncTeamIndex();
    team = Team{}; // reserved -1, taskIndex -1, taskCounter 1
    team.codeName = indexedFirstFree();
}

void createTeam() {
    Team team;
    makeFreshTeam(team);
    team.taskIndex = firstTaskFor(game.relationshipChoice);
    team.reserved = 0;
    TeamList.push_back(team);
    game.currentTeamIndex = static_cast<int32_t>(TeamList.size()) - 1;
}

bool findTeamByCodeName(const std::string& text) {
    CodeName name;
    if (!parseCodeName(text, name))
        return false;
    syncTeamIndex();
    const int32_t position = indexedTeamWith(name);
    if (position < 0) {
        printf("ERRRRRR\n");
        fflush(stdout);
        return false;
    }
    game.currentTeamIndex = position;
    return true;
}

Team& currentTeam() {
    return TeamList[game.currentTeamIndex];
}
