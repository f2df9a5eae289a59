#include "teams/team_store.h"

#include <cstdio>

TeamStore* teamStore = nullptr;

std::unique_ptr<TeamStore> openTeamStore(const char* setting) {
    if (setting == nullptr || setting[0] == '\0')
        return makeFileStore();
    fprintf(stderr, "tovaquill: TOVAQUILL_TEAMS: no team store for \"%s\"\n", setting);
    return nullptr;
}
