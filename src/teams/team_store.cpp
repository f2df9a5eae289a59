/*
 * Chooses the store from the setting's text and gives callers a blocking wait built on the stores'
 * polled answers. The wait alternates between asking for the answer and pausing until news or the
 * deadline.
 */
#include "teams/team_store.h"

#include "teams/pg_link.h"
#include "teams/postgres_store.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

TeamStore* teamStore = nullptr;

std::unique_ptr<TeamStore> openTeamStore(const char* setting) {
    if (setting == nullptr || setting[0] == '\0')
        return makeFileStore();
    std::string why;
    if (isPgConninfo(setting, why))
        return makePostgresStore(setting);
    fprintf(stderr,
            "tovaquill: TOVAQUILL_TEAMS is neither empty (the save file) nor a PostgreSQL "
            "connection string (postgresql://..., postgres://... or key=value): %s\n",
            why.c_str());
    fflush(stderr);
    return nullptr;
}

StoreAnswer awaitAnswer(TeamStore& store, StoreQuestion question, double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        StoreAnswer answer = store.answer(question);
        // The answer is asked for before the clock is checked, so even a wait of 0 seconds polls
        // once; on a timeout the caller gets Pending.
        if (answer.outcome != StoreOutcome::Pending || std::chrono::steady_clock::now() >= deadline)
            return answer;
        store.awaitNews(
            std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count());
    }
}

// A store without news to wait for is polled.
void TeamStore::awaitNews(double seconds) {
    // Capped at one millisecond, so a 30 second wait still polls often.
    std::this_thread::sleep_for(
        std::min(std::chrono::duration<double>(seconds), std::chrono::duration<double>(0.001)));
}
