// The visit: who is at the keyboard now. The one piece of state the screens
// of a visit and the main loop that moves between them share.
#pragma once

#include "teams/team_list.h"
#include "teams/team_store.h"

#include <cstdint>

struct Visit {
    Team team;                      // the visit's team, as its store last answered
    StoreQuestion question = 0;     // the visit's question to the team store
    int32_t relationshipChoice = 0; // 0 single player, 1..4 FAMILY, FRIENDS, LOVERS, STRANGERS
    bool findPartnerFlag = false;   // a lone player came back with a partner
};

extern Visit visit;

// Every move of the visit's team from one task to another: through the store,
// which writes it (or keeps it until it can) and updates the visit's copy.
void advanceVisitTeam(int32_t fromTask, int32_t toTask);
