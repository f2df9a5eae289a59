/*
 * Holds the one shared visit and passes its team to the store for each move.
 */
#include "screens/visit.h"

Visit visit;

void advanceVisitTeam(int32_t fromTask, int32_t toTask) {
    teamStore->advance(visit.team, fromTask, toTask);
}
