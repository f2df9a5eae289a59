#include "teams/save_file.h"
Team parseTeamLine(const std::string&) {
    return Team{};
}
void loadTeams() {
    TeamList.clear();
}
void saveTeams() {}
