// Store questions asked and waited for, as the tools ask them: tests of the
// stores read the answer in one call.
#pragma once

#include "teams/team_store.h"

#include <string>

inline StoreAnswer created(TeamStore& store, int32_t firstTask) {
    return awaitAnswer(store, store.askCreate(firstTask));
}

inline StoreAnswer lookedUp(TeamStore& store, const std::string& text) {
    return awaitAnswer(store, store.askFind(text));
}
