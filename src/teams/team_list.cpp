#include "teams/team_list.h"
#include "app/session.h"
std::vector<Team> TeamList;
void makeFreshTeam(Team& team) {
    team = Team{};
}
void createTeam() {
    Team t;
    makeFreshTeam(t);
    TeamList.push_back(t);
    game.currentTeamIndex = static_cast<int32_t>(TeamList.size()) - 1;
}
bool findTeamByCodeName(const std::string&) {
    return false;
}
Team& currentTeam() {
    return TeamList[game.currentTeamIndex];
}
