#include "teams/team_store.h"

#include "teams/pg_link.h"
#include "teams/postgres_store.h"

#include <cstdio>

TeamStore* teamStore = nullptr;

std::unique_ptr<TeamStore> openTeamStore(const char* setting) {
    if (setting == nullptr || setting[0] == '\0')
        return makeFileStore();
    std::string why;
    if (isPgConninfo(setting, why))
        return openPostgresStore(setting);
    fprintf(stderr,
            "tovaquill: TOVAQUILL_TEAMS is neither empty (the save file) nor a PostgreSQL "
            "connection string (postgresql://..., postgres://... or key=value): %s\n",
            why.c_str());
    fflush(stderr);
    return nullptr;
}
