// One kiosk's worth of random visits against a shared team store, for the
// concurrency test and the benchmark: welcome (a new team), log in, confirm
// yes or no, a lone player's partner found. Every visit goes into a log the
// checker replays; with --times, how long each store call took.
//
//   store_visits URI KIOSK VISITS SEED LOG [--times FILE]
//   store_visits URI --dump | --load
#include "tasks/task_catalogue.h"
#include "teams/team_list.h"
#include "teams/team_store.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Timings {
    std::vector<double> welcome, logIn, confirm; // milliseconds
};

double since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The chain a lone player's team starts once its partner is found: fixed by
// its name, so kiosks that confirm it at once agree and a replay knows it.
int32_t partnerChoice(const Team& team) {
    return 1 + team.codeName.wordIndex % 4;
}

int32_t answering = -1; // a team whose players are confirming its task

void answer(TeamStore& store, FILE* log, Timings& timings);

const char* findWord(FindResult result) {
    switch (result) {
    case FindResult::Found:
        return "found";
    case FindResult::NoSuchTeam:
        return "none";
    case FindResult::Unreachable:
        return "unreachable";
    case FindResult::NotACode:
        break;
    }
    return "notacode";
}

// Log lines: "welcome NAME TASK" | "welcome-failed" | "login NAME RESULT"
// | "confirm NAME FROM TO" | "decline NAME" | "partner NAME FROM TO".
void visit(TeamStore& store, std::mt19937& random, FILE* log, Timings& timings) {
    answer(store, log, timings);
    const uint32_t kind = random() % 100;
    if (kind < 30) {
        const int32_t task = firstTaskFor(random() % 5);
        const auto start = Clock::now();
        const int32_t position = store.create(task);
        timings.welcome.push_back(since(start));
        if (position < 0)
            fprintf(log, "welcome-failed\n");
        else
            fprintf(log, "welcome %s %d\n",
                    formatCodeName(TeamList[static_cast<size_t>(position)].codeName).c_str(), task);
        store.savePoint();
        return;
    }
    // Names are handed out densely from the start of naming order, so a
    // place a little past this kiosk's count is mostly a team of some kiosk.
    const auto reach = static_cast<uint32_t>(TeamList.size() + TeamList.size() / 8 + 8);
    const uint32_t place = random() % reach;
    const std::string name = formatCodeName(CodeName{static_cast<int32_t>(place % kCodeWordCount),
                                                     static_cast<int32_t>(place / kCodeWordCount)});
    int32_t position = -1;
    auto start = Clock::now();
    const FindResult found = store.find(name, position);
    timings.logIn.push_back(since(start));
    fprintf(log, "login %s %s\n", name.c_str(), findWord(found));
    if (found != FindResult::Found)
        return;
    const Team team = TeamList[static_cast<size_t>(position)];
    if (team.taskIndex < 0)
        return;
    if (kind < 40) {
        fprintf(log, "decline %s\n", name.c_str());
        store.savePoint();
        return;
    }
    answering = position; // the players answer while the next visit begins
}

// The confirmation of the team logged in at the last visit: the players took
// their time, as they do, so the database may have gone meanwhile.
void answer(TeamStore& store, FILE* log, Timings& timings) {
    const int32_t position = answering;
    answering = -1;
    if (position < 0)
        return;
    const Team team = TeamList[static_cast<size_t>(position)];
    const std::string name = formatCodeName(team.codeName);
    const auto start = Clock::now();
    const bool partnerFound = team.taskIndex == firstTaskFor(0);
    const int32_t next =
        partnerFound ? firstTaskFor(partnerChoice(team)) : nextTaskIndex(team.taskIndex);
    store.advance(position, team.taskIndex, next);
    fprintf(log, "%s %s %d %d\n", partnerFound ? "partner" : "confirm", name.c_str(),
            team.taskIndex, next);
    timings.confirm.push_back(since(start));
    store.savePoint();
}

void writeTimes(const char* path, const Timings& timings) {
    FILE* out = fopen(path, "w");
    if (out == nullptr)
        return;
    const std::pair<const char*, const std::vector<double>*> kinds[] = {
        {"welcome", &timings.welcome}, {"login", &timings.logIn}, {"confirm", &timings.confirm}};
    for (const auto& [kind, values] : kinds) {
        for (const double ms : *values)
            fprintf(out, "%s %.3f\n", kind, ms);
    }
    fclose(out);
}

// The store as loaded: "NAME TASK COUNTER" per team in creation order.
int dump(const char* uri) {
    std::unique_ptr<TeamStore> store = openTeamStore(uri);
    if (!store)
        return 1;
    FILE* out = fdopen(dup(fileno(stdout)), "w");
    FILE* devNull = freopen("/dev/null", "w", stdout); // the loading lines
    (void)devNull;
    store->load();
    for (const Team& team : TeamList)
        fprintf(out, "%s %d %d\n", formatCodeName(team.codeName).c_str(), team.taskIndex,
                team.taskCounter);
    return fclose(out) == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[2]) == "--dump")
        return dump(argv[1]);
    if (argc == 3 && std::string(argv[2]) == "--load") { // start-up only, loading lines and all
        std::unique_ptr<TeamStore> store = openTeamStore(argv[1]);
        if (store)
            store->load();
        return store ? 0 : 1;
    }
    if (argc != 6 && !(argc == 8 && std::string(argv[6]) == "--times")) {
        fprintf(stderr, "usage: store_visits URI KIOSK VISITS SEED LOG [--times FILE]\n");
        return 2;
    }
    std::unique_ptr<TeamStore> store = openTeamStore(argv[1]);
    if (!store)
        return 1;
    teamStore = store.get();
    FILE* log = fopen(argv[5], "w");
    if (log == nullptr) {
        perror(argv[5]);
        return 1;
    }
    setvbuf(log, nullptr, _IOLBF, 0);
    FILE* devNull = freopen("/dev/null", "w", stdout); // the loading lines and ERRRRRR
    (void)devNull;
    store->load();
    std::mt19937 random(static_cast<uint32_t>(std::strtoul(argv[4], nullptr, 10)));
    Timings timings;
    const long visits = std::strtol(argv[3], nullptr, 10);
    for (long i = 0; i < visits; ++i)
        visit(*store, random, log, timings);
    answer(*store, log, timings);
    // A kiosk keeps running through an outage: wait (bounded) for the
    // database before the last save point, as the next visits would.
    int32_t position = -1;
    for (int tries = 0; tries < 600 && store->find("angle", position) == FindResult::Unreachable;
         ++tries)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    store->finish();
    fprintf(log, "finished %s\n", argv[2]);
    fclose(log);
    if (argc == 8)
        writeTimes(argv[7], timings);
    return 0;
}
