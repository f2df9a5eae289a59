// One kiosk's worth of random visits against a shared team store, for the
// concurrency test and the benchmark: welcome (a new team), log in, confirm
// yes or no, a lone player's partner found. Every visit goes into a log the
// checker replays; with --times, how long each store call took, counted
// from a common start: the kiosk, its teams loaded, writes FILE.ready and
// waits for FILE.go, so that no kiosk's visits meet the others' start-ups.
//
//   store_visits URI KIOSK VISITS SEED LOG [--times FILE [--pause MS [--welcomes PERCENT]]]
//   store_visits URI --dump | --load
//
// --welcomes sets the share of visits that welcome a new team (30): at 0 a
// kiosk only logs teams in and confirms, so the number of teams stays put.
#include "tasks/task_catalogue.h"
#include "tasks/tasks_file.h"
#include "teams/advance_journal.h"
#include "teams/kiosk_identity.h"
#include "teams/lease_pool.h"
#include "teams/postgres_store.h"
#include "teams/team_copy.h"
#include "teams/team_list.h"
#include "teams/team_store.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <sys/stat.h>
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

bool answering = false; // the players of the team last found confirm its task
Team confirming;
size_t teamsKnown = 0; // loaded and made here: how far names reach

void answer(TeamStore& store, FILE* log, Timings& timings);

const char* findWord(StoreOutcome outcome) {
    switch (outcome) {
    case StoreOutcome::Found:
    case StoreOutcome::Finished:
        return "found";
    case StoreOutcome::NoSuchTeam:
        return "none";
    case StoreOutcome::Unreachable:
    case StoreOutcome::Pending:
        return "unreachable";
    case StoreOutcome::Made:
    case StoreOutcome::NotACode:
        break;
    }
    return "notacode";
}

// Log lines: "welcome NAME TASK" | "welcome-failed TASK" | "login NAME RESULT"
// | "confirm NAME FROM TO" | "decline NAME" | "partner NAME FROM TO".
uint32_t welcomeShare = 30; // percent of visits

void visit(TeamStore& store, std::mt19937& random, FILE* log, Timings& timings) {
    answer(store, log, timings);
    const uint32_t kind = random() % 100;
    if (kind < welcomeShare) {
        const int32_t task = firstTaskFor(random() % 5);
        const auto start = Clock::now();
        const StoreAnswer made = awaitAnswer(store, store.askCreate(task));
        timings.welcome.push_back(since(start));
        if (made.outcome != StoreOutcome::Made) {
            // A welcome the server did not answer in time may still be made
            // once it goes on: the checker then looks for a team at `task`.
            fprintf(log, "welcome-failed %d\n", task);
        } else {
            ++teamsKnown;
            fprintf(log, "welcome %s %d\n", formatCodeName(made.team.codeName).c_str(), task);
        }
        store.savePoint();
        return;
    }
    // Names are handed out densely from the start of naming order, so a
    // place a little past this kiosk's count is mostly a team of some kiosk.
    const auto reach = static_cast<uint32_t>(teamsKnown + teamsKnown / 8 + 8);
    const uint32_t place = random() % reach;
    const std::string name = formatCodeName(CodeName{static_cast<int32_t>(place % kCodeWordCount),
                                                     static_cast<int32_t>(place / kCodeWordCount)});
    auto start = Clock::now();
    const StoreAnswer found = awaitAnswer(store, store.askFind(name));
    timings.logIn.push_back(since(start));
    fprintf(log, "login %s %s\n", name.c_str(), findWord(found.outcome));
    if (found.outcome != StoreOutcome::Found)
        return;
    if (kind < 40) {
        fprintf(log, "decline %s\n", name.c_str());
        store.savePoint();
        return;
    }
    answering = true; // the players answer while the next visit begins
    confirming = found.team;
}

// The confirmation of the team logged in at the last visit: the players took
// their time, as they do, so the database may have gone meanwhile.
void answer(TeamStore& store, FILE* log, Timings& timings) {
    if (!answering)
        return;
    answering = false;
    Team team = confirming;
    const int32_t shown = team.taskIndex;
    const std::string name = formatCodeName(team.codeName);
    const auto start = Clock::now();
    const bool partnerFound = team.taskIndex == firstTaskFor(0);
    const int32_t next =
        partnerFound ? firstTaskFor(partnerChoice(team)) : nextTaskIndex(team.taskIndex);
    store.advance(team, shown, next);
    while (!store.kept()) // the success screen waits for the disk
        store.awaitNews(1);
    fprintf(log, "%s %s %d %d\n", partnerFound ? "partner" : "confirm", name.c_str(), shown, next);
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

// The store's teams: "NAME TASK COUNTER" per team in creation order.
int dump(const char* uri) {
    std::vector<Team> teams;
    std::string failure;
    if (!readTeamsFromDatabase(uri, teams, failure)) {
        fprintf(stderr, "store_visits: %s\n", failure.c_str());
        return 1;
    }
    for (const Team& team : teams)
        printf("%s %d %d\n", formatCodeName(team.codeName).c_str(), team.taskIndex,
               team.taskCounter);
    return fflush(stdout) == 0 ? 0 : 1;
}

// A kiosk keeps running through an outage: waits (bounded) until the store
// answers from the database, as the next visits would, and has written what
// it owed (its journal is empty).
void awaitStore(TeamStore& store) {
    for (int tries = 0; tries < 600; ++tries) {
        const StoreOutcome outcome = awaitAnswer(store, store.askFind("angle")).outcome;
        struct stat journal;
        const bool owes = stat(journalPath.c_str(), &journal) == 0 && journal.st_size > 0;
        if (outcome != StoreOutcome::Unreachable && !owes)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

// The benchmark's common start: FILE.ready says this kiosk is up, FILE.go
// lets every kiosk begin at once.
void startTogether(TeamStore& store, const std::string& times) {
    awaitStore(store);
    FILE* ready = fopen((times + ".ready").c_str(), "w");
    if (ready != nullptr)
        fclose(ready);
    for (int tries = 0; tries < 60000 && access((times + ".go").c_str(), F_OK) != 0; ++tries)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// The kiosk as it starts: tasks agreed, teams loaded.
std::unique_ptr<TeamStore> startKiosk(const char* uri) {
    std::unique_ptr<TeamStore> store = openTeamStore(uri);
    if (!store ||
        !store->start(tasksFingerprint(tasksFileInPlay()), formatTasksFile(tasksFileInPlay())))
        return nullptr;
    teamsKnown = store->load();
    return store;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[2]) == "--dump")
        return dump(argv[1]);
    if (argc == 3 && std::string(argv[2]) == "--load") { // start-up only, loading lines and all
        return startKiosk(argv[1]) ? 0 : 1;
    }
    const bool timed = argc >= 8 && std::string(argv[6]) == "--times";
    const bool paced = (argc == 10 || argc == 12) && timed && std::string(argv[8]) == "--pause";
    const bool shared = argc == 12 && paced && std::string(argv[10]) == "--welcomes";
    if (argc != 6 && !(argc == 8 && timed) && !(argc == 10 && paced) && !shared) {
        fprintf(stderr, "usage: store_visits URI KIOSK VISITS SEED LOG [--times FILE [--pause MS "
                        "[--welcomes PERCENT]]]\n");
        return 2;
    }
    if (shared)
        welcomeShare = static_cast<uint32_t>(std::strtoul(argv[11], nullptr, 10));
    // Each kiosk keeps its own files, as each has its own directory.
    journalPath = std::string(argv[5]) + ".journal";
    teamCopyPath = std::string(argv[5]) + ".copy";
    leasePoolPath = std::string(argv[5]) + ".leases";
    kioskIdentityPath = std::string(argv[5]) + ".identity";
    FILE* log = fopen(argv[5], "w");
    if (log == nullptr) {
        perror(argv[5]);
        return 1;
    }
    setvbuf(log, nullptr, _IOLBF, 0);
    FILE* devNull = freopen("/dev/null", "w", stdout); // the loading lines and ERRRRRR
    (void)devNull;
    std::unique_ptr<TeamStore> store = startKiosk(argv[1]);
    if (!store)
        return 1;
    teamStore = store.get();
    std::mt19937 random(static_cast<uint32_t>(std::strtoul(argv[4], nullptr, 10)));
    Timings timings;
    if (timed)
        startTogether(*store, argv[7]);
    // Players take their time between visits; without a pause, kiosks ask
    // back to back, the most a database can be asked.
    const auto pause = std::chrono::milliseconds(paced ? std::strtol(argv[9], nullptr, 10) : 0);
    const long visits = std::strtol(argv[3], nullptr, 10);
    for (long i = 0; i < visits; ++i) {
        visit(*store, random, log, timings);
        std::this_thread::sleep_for(pause);
    }
    answer(*store, log, timings);
    awaitStore(*store); // before the last save point
    store->finish();
    fprintf(log, "finished %s\n", argv[2]);
    fclose(log);
    if (timed)
        writeTimes(argv[7], timings);
    return 0;
}
