// How many teams of a view stand where: in play on each chain and on each
// task, finished, damaged. Counted by the database when the view says so,
// else from its teams. The page's JSON and /metrics read the same counts.
#pragma once

#include "tasks/task_catalogue.h"
#include "tasks/teams_view.h"

#include <cstddef>

struct TeamCounts {
    size_t inPlay[kChainCount] = {};
    size_t inPlayByTask[kTaskCount] = {};
    size_t inPlayAll = 0, finished = 0, damaged = 0;
};

TeamCounts countTeams(const TeamsView& view);
