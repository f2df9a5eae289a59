// Figures for the kiosks' copy of the teams, on a throwaway cluster with
// 100,000 teams. Not a test: it prints figures and asserts nothing.
//
// - follow: N kiosks (stores, each in a directory of its own) on one
//   database; moves confirmed at the first, and for each how long until the
//   move is on its disk, in the database (its journal emptied) and in each
//   other kiosk's copy.
// - merge: a kiosk behind a network gate confirms ENTRIES moves while the
//   gate is silent (its players logged in before the cut), then the gate
//   heals; how long until its journal is empty, with a log-in asked right
//   after the heal, with nobody asking, and with a log-in every 0.25 s.
// - memory: what a copy of 100,000 teams takes in memory and on the disk,
//   and what writing its file costs.
//
// - heal: every kiosk behind a gate of its own, cut off together for
//   --outage seconds while their players play, then healed in one instant:
//   seconds until every journal is written, for --rounds outages.
//
//   copy_bench [--kiosks N] [--teams N] [--moves N] [--gap MS] [--entries N]
//              [--settle S] [--outage S] [--rounds N]
//              [--only follow|merge|memory|heal]
//
// All of it takes about two and a half minutes on two cores.
#include "net_gate.h"
#include "pg_cluster.h"
#include "tasks/task_catalogue.h"
#include "tasks/tasks_file.h"
#include "teams/postgres_store.h"
#include "teams/team_copy.h"
#include "teams/team_store.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <malloc.h>
#include <memory>
#include <random>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
    int kiosks = 8;
    int teams = 100000;
    int moves = 300;
    int gapMs = 250; // mean pause between two moves
    int entries = 1000;
    double settle = 10; // seconds cut off after the last move, before the heal
    double outage = 60; // heal: seconds every kiosk is cut off
    int rounds = 10;    // heal: outages, each healed at once
    std::string only;
};

// The figures go here; standard output itself takes the stores' loading lines.
FILE* out = stdout;

// Fractional milliseconds from a steady clock, so a change of the wall clock during a run cannot
// bend a figure.
double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Takes the values by copy, so sorting leaves the caller's order alone. The result is a measured
// value without interpolation: with 5 values and fraction 0.9, 4.5 is cut to index 4, the largest.
// No values give -1.
double quantile(std::vector<double> values, double fraction) {
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    const auto at = static_cast<size_t>(static_cast<double>(values.size()) * fraction);
    // A fraction of 1.0 gives an index equal to the size, one past the end; the clamp turns it
    // into the last value, which is how callers ask for the maximum.
    return values[std::min(values.size() - 1, at)];
}

// Prints one table line in the column widths of tableHead, so the two formats have to change
// together. An empty list shows -1 in the four time columns and 0 as its count.
void row(const char* what, const std::vector<double>& ms) {
    fprintf(out, "| %-58s | %8.1f | %8.1f | %8.1f | %8.1f | %5zu |\n", what, quantile(ms, 0.5),
            quantile(ms, 0.9), quantile(ms, 0.99), ms.empty() ? -1.0 : quantile(ms, 1.0),
            ms.size());
}

void tableHead() {
    fprintf(out, "| %-58s | %8s | %8s | %8s | %8s | %5s |\n", "ms", "median", "p90", "p99", "max",
            "n");
    // The dashes span each column's width plus the blank on either side: 58 + 2 = 60 for the
    // label, 8 + 2 = 10 for a figure, 5 + 2 = 7 for the count.
    fprintf(out, "|%s|----------|----------|----------|----------|-------|\n",
            std::string(60, '-').c_str());
}

std::string loadAverage() {
    std::ifstream file("/proc/loadavg");
    std::string one, five, fifteen;
    file >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

// Returns the number on the line of /proc/self/status that begins with the field's name, or 0 if
// there is no such line. atol skips the blanks before the number and stops at the unit after it.
long statusKiB(const char* field) {
    std::ifstream status("/proc/self/status");
    // The colon is part of the prefix, so a field whose name merely begins the same way does not
    // match.
    const std::string prefix = std::string(field) + ":";
    for (std::string line; std::getline(status, line);) {
        if (line.compare(0, prefix.size(), prefix) == 0)
            return std::atol(line.c_str() + prefix.size());
    }
    return 0;
}

// The word changes fastest and the suffix goes up by one after each full round of words: place 0
// is word 0 with suffix 0, place kCodeWordCount is word 0 with suffix 1. benchTeams, copiedTeams
// and follow use the same arithmetic, so a place means the same team in all of them.
std::string nameOf(int place) {
    return formatCodeName(CodeName{place % kCodeWordCount, place / kCodeWordCount});
}

// Names handed out in order, teams spread over every task of every chain.
std::vector<Team> benchTeams(int count) {
    std::vector<Team> teams(static_cast<size_t>(count));
    for (int place = 0; place < count; ++place) {
        Team& team = teams[static_cast<size_t>(place)];
        team.reserved = 0;
        team.codeName = CodeName{place % kCodeWordCount, place / kCodeWordCount};
        team.taskIndex = place % kTaskCount;
    }
    return teams;
}

// A fresh database with `count` teams; its URI, empty on failure.
std::string filledDatabase(int count) {
    std::string uri = freshPgDatabase();
    std::string failure;
    // The import is skipped when there is no database, and then the message below ends with an
    // empty reason.
    if (uri.empty() || !importTeamsIntoDatabase(uri.c_str(), benchTeams(count), failure)) {
        fprintf(stderr, "copy_bench: cannot fill a database: %s\n", failure.c_str());
        return "";
    }
    // As a kiosk that made them would leave it: the naming walk starts past
    // them, not at the first name.
    if (!runSql(uri, "UPDATE teams_meta SET first_free = " + std::to_string(count)) ||
        !runSql(uri, "VACUUM ANALYZE teams"))
        return "";
    return uri;
}

// Kiosks' directories live in the cluster's, which its watchdog removes
// even when this process is killed.
std::string kioskDirectory(const std::string& name) {
    std::string dir = pgClusterDir() + "/" + name;
    std::filesystem::create_directories(dir);
    return dir;
}

// Starts a store and loads its teams, in that order. A store that fails to start is dropped here
// and the caller gets nullptr, which it has to test before use.
std::unique_ptr<TeamStore> startKiosk(const std::string& uri, const std::string& dir) {
    // Worked out at the first call and shared by later kiosks, so its cost falls into the first
    // start only.
    static const std::string fingerprint = tasksFingerprint(tasksFileInPlay());
    std::unique_ptr<TeamStore> store = makePostgresStore(uri.c_str(), dir);
    if (!store->start(fingerprint, "")) {
        fprintf(stderr, "copy_bench: a kiosk did not start in %s\n", dir.c_str());
        return nullptr;
    }
    store->load();
    return store;
}

// A file that is missing or cannot be examined counts as 0 bytes. The callers use this to read a
// journal that does not exist as an empty one.
off_t fileSize(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_size : 0;
}

// Waits for news at most 30 times, then gives up. kept() is asked once more at the end, so a move
// kept during the last wait still counts.
bool waitKept(TeamStore& store) {
    for (int tries = 0; tries < 30 && !store.kept(); ++tries)
        store.awaitNews(1);
    return store.kept();
}

// ------------------------------------------------------------------ follow

struct Move {
    // One confirmed move and the times measured for it, in milliseconds from `at`. A time of -1 is
    // still open, and follow keeps polling until none is left.
    std::string name;
    CodeName code;
    int32_t next = 0;
    Clock::time_point at;
    double kept = -1, merged = -1;
    std::vector<double> seen; // per other kiosk, -1 until its copy shows it
};

// One thread both makes the moves and polls for their effects. While it waits for an answer or for
// a move to be kept, nothing is polled, so a time that falls into such a wait is read late.
bool follow(const Options& options) {
    fprintf(out, "\n## Follow: %d kiosks, %d teams, %d moves at the first kiosk (%s)\n",
            options.kiosks, options.teams, options.moves, loadAverage().c_str());
    const std::string uri = filledDatabase(options.teams);
    if (uri.empty())
        return false;
    std::vector<std::unique_ptr<TeamStore>> kiosks;
    const auto startAll = Clock::now();
    for (int k = 0; k < options.kiosks; ++k) {
        kiosks.push_back(startKiosk(uri, kioskDirectory("follow-" + std::to_string(k))));
        if (!kiosks.back())
            return false;
    }
    fprintf(out, "%d kiosks started one after another in %.1f s\n", options.kiosks,
            msSince(startAll) / 1000);
    // The first kiosk makes the moves. The journal path below has to name the directory this kiosk
    // was started in, since the journal's size decides when a move counts as merged.
    TeamStore& mover = *kiosks[0];
    const std::string journal = kioskDirectory("follow-0") + "/teams-journal";
    // A fixed seed, so runs of the same build with the same options visit the teams in the same
    // order.
    std::mt19937 random(7);
    std::vector<int> places(static_cast<size_t>(options.teams));
    for (int place = 0; place < options.teams; ++place)
        places[static_cast<size_t>(place)] = place;
    std::shuffle(places.begin(), places.end(), random);
    // Uniform from 0 to twice the gap, so the mean is the gap itself: 250 gives pauses of 0 to 500
    // ms.
    std::uniform_int_distribution<int> pause(0, 2 * options.gapMs);

    std::vector<Move> moves;
    size_t nextPlace = 0;
    auto nextMove = Clock::now();
    const auto began = Clock::now();
    int missed = 0;
    // A move every gap on average, at random moments, so the moves do not
    // fall into step with the kiosks' once-a-second catch-up.
    while (static_cast<int>(moves.size()) < options.moves ||
           std::any_of(moves.begin(), moves.end(), [](const Move& m) {
               // A move is open while its merge time or one of its kiosk times is negative. The
               // 1e9 set after 30 s closes it as well, so a copy that stays behind cannot keep the
               // loop running.
               return m.merged < 0 || std::count(m.seen.begin(), m.seen.end(), -1.0) > 0;
           })) {
        if (static_cast<int>(moves.size()) < options.moves && Clock::now() >= nextMove) {
            const int place = places[nextPlace++];
            Move move;
            move.name = nameOf(place);
            move.code = CodeName{place % kCodeWordCount, place / kCodeWordCount};
            StoreAnswer found = awaitAnswer(mover, mover.askFind(move.name));
            // The skipped team uses up a place but not a move, and nextMove stays as it was, so
            // the next place is tried at once.
            if (found.outcome != StoreOutcome::Found)
                continue; // a finished team: another one
            const int32_t shown = found.team.taskIndex;
            move.next = nextTaskIndex(shown);
            // Taken before advance, so the time of the call itself is part of the three
            // measurements.
            move.at = Clock::now();
            mover.advance(found.team, shown, move.next);
            // The move joins the list after this wait, so its merged and seen times cannot be
            // shorter than its kept time.
            waitKept(mover);
            move.kept = msSince(move.at);
            // Slot k belongs to kiosks[k + 1], because kiosk 0 is the mover and has no slot.
            move.seen.assign(static_cast<size_t>(options.kiosks - 1), -1);
            moves.push_back(move);
            // Counted from the end of the wait, so the time a move took comes on top of the pause.
            nextMove = Clock::now() + std::chrono::milliseconds(pause(random));
        }
        // Read once per pass for all open moves. The journal has to be empty altogether, so a move
        // followed closely by others may be counted as merged later than it reached the database.
        const bool emptied = fileSize(journal) == 0;
        for (Move& move : moves) {
            if (move.merged < 0 && emptied)
                move.merged = msSince(move.at);
            for (size_t k = 0; k < move.seen.size(); ++k) {
                // A copy that knows the team but still shows the old task does not count; it has
                // to show exactly the task the move led to.
                int32_t task = 0;
                if (move.seen[k] < 0 && copiedTask(*kiosks[k + 1], move.code, task) &&
                    task == move.next)
                    move.seen[k] = msSince(move.at);
            }
            if (msSince(move.at) < 30000)
                continue;
            // Never seen: counted, and no longer waited for.
            for (double& seen : move.seen) {
                if (seen < 0) {
                    ++missed;
                    seen = 1e9;
                }
            }
            if (move.merged < 0)
                move.merged = 1e9;
        }
        // Sets the resolution: a time can come out late by about this pause plus one pass over the
        // moves.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const double seconds = msSince(began) / 1000;
    std::vector<double> kept, merged, seen, lastSeen;
    for (const Move& move : moves) {
        kept.push_back(move.kept);
        merged.push_back(move.merged);
        seen.insert(seen.end(), move.seen.begin(), move.seen.end());
        // max_element needs at least one value here, which parse ensures by asking for two kiosks
        // or more.
        lastSeen.push_back(*std::max_element(move.seen.begin(), move.seen.end()));
    }
    fprintf(out, "%zu moves in %.0f s; from the move (advance) on, polled every ms:\n\n",
            moves.size(), seconds);
    tableHead();
    row("on the moving kiosk's disk (kept)", kept);
    row("in the database (the moving kiosk's journal emptied)", merged);
    row(("in another kiosk's copy (each of " + std::to_string(options.kiosks - 1) + ")").c_str(),
        seen);
    row("in every other kiosk's copy (the last of them)", lastSeen);
    if (missed > 0)
        fprintf(out, "%d copies never showed their move within 30 s (counted as 1e9 ms)\n", missed);
    fprintf(out, "load average after: %s\n", loadAverage().c_str());
    for (auto& kiosk : kiosks)
        kiosk->finish();
    return true;
}

// ------------------------------------------------------------------ merge

enum class AfterHeal { OneLogIn, Nobody, LogInsEvery250ms };

const char* describe(AfterHeal after) {
    switch (after) {
    case AfterHeal::OneLogIn:
        return "a log-in asked right after the heal";
    case AfterHeal::Nobody:
        return "nobody asks after the heal";
    case AfterHeal::LogInsEvery250ms:
        return "a log-in every 0.25 s from the heal on";
    }
    return "";
}

// One cut-off kiosk: players log in `entries` teams from `first` on while
// the network is up, and confirm their moves once it is silent.
bool mergeRun(const Options& options, const std::string& uri, NetGate* gate,
              const std::string& gatedUri, int first, AfterHeal after) {
    // Each run of merge has its own `first`, so its kiosk gets a directory of its own and finds no
    // journal of an earlier run.
    const std::string dir = kioskDirectory("merge-" + std::to_string(first));
    const std::string journal = dir + "/teams-journal";
    std::unique_ptr<TeamStore> kiosk = startKiosk(gatedUri, dir);
    if (!kiosk)
        return false;
    // These answers are gathered before the cut, because the moves below need the teams and are
    // made while the database cannot be reached.
    std::vector<Team> found;
    for (int place = first; place < first + options.entries; ++place) {
        const StoreAnswer answer = awaitAnswer(*kiosk, kiosk->askFind(nameOf(place)));
        if (answer.outcome == StoreOutcome::Found)
            found.push_back(answer.team);
    }
    if (!netGateSilence(gate))
        return false;
    std::vector<double> keeps;
    const auto cut = Clock::now();
    for (Team& team : found) {
        const int32_t shown = team.taskIndex;
        const auto at = Clock::now();
        kiosk->advance(team, shown, nextTaskIndex(shown));
        waitKept(*kiosk);
        keeps.push_back(msSince(at));
    }
    const double confirming = msSince(cut) / 1000;
    // Measured before the pause, so it is what the journal held right after the last move.
    const off_t owed = fileSize(journal);
    std::this_thread::sleep_for(std::chrono::duration<double>(options.settle));

    if (!netGateHeal(gate))
        return false;
    // Starts once netGateHeal has returned, so the time healing the gate takes is not in the
    // figures.
    const auto healed = Clock::now();
    // Stays -1 when nobody asks, and the report then leaves out the line on the first log-in.
    double firstWait = -1;
    off_t leftAtAnswer = -1;
    StoreOutcome firstOutcome = StoreOutcome::Pending;
    std::vector<double> waits;
    std::vector<std::pair<double, off_t>> shrinks; // when the journal got shorter, and to what
    // If the journal is already empty here, the loop does not run and no log-in is asked.
    off_t last = fileSize(journal);
    int asked = 0;
    auto nextLogIn = healed;
    // Teams nobody moved, so an answer from the copy and one from the
    // database agree.
    const int spare = first + options.entries;
    // Ends when the journal is empty or after 180 s. `last` tells the two apart afterwards: 0
    // means the merge finished.
    while (last > 0 && msSince(healed) < 180000) {
        const bool ask = (after == AfterHeal::OneLogIn && asked == 0) ||
                         (after == AfterHeal::LogInsEvery250ms && Clock::now() >= nextLogIn);
        if (ask) {
            const auto at = Clock::now();
            // `asked` goes up after each answer, so every log-in names a different team: with
            // first 0 and 1000 entries, places 1000, 1001 and so on.
            const StoreAnswer answer = awaitAnswer(*kiosk, kiosk->askFind(nameOf(spare + asked)));
            waits.push_back(msSince(at));
            if (asked++ == 0) {
                firstWait = waits.back();
                firstOutcome = answer.outcome;
                leftAtAnswer = fileSize(journal);
            }
            // Counted from when the log-in was asked, not answered. After an answer that took
            // longer than 250 ms the next one is due in the very next pass.
            nextLogIn = at + std::chrono::milliseconds(250);
        }
        const off_t now = fileSize(journal);
        if (now != last)
            shrinks.emplace_back(msSince(healed), now);
        last = now;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const double emptied = last == 0 ? msSince(healed) : -1;
    // Asked through the direct address, not the gate. Ids begin at 1 while places begin at 0, so
    // ids above 2000 up to 3000 are places 2000 to 2999.
    const std::string moved = sqlValue(
        uri, "SELECT count(*) FROM teams WHERE task_counter = 2 AND id > " + std::to_string(first) +
                 " AND id <= " + std::to_string(first + options.entries));
    fprintf(out, "\n### %s\n", describe(after));
    fprintf(out,
            "%zu moves confirmed while cut off in %.1f s (journal %ld bytes), each on the disk "
            "in median %.1f ms, p99 %.1f ms; healed %.0f s after the last\n",
            found.size(), confirming, static_cast<long>(owed), quantile(keeps, 0.5),
            quantile(keeps, 0.99), options.settle);
    if (emptied >= 0)
        fprintf(out, "journal empty %.0f ms after the heal; %s moves in the database\n", emptied,
                moved.c_str());
    else
        fprintf(out, "journal NOT empty 180 s after the heal (%ld bytes left)\n",
                static_cast<long>(last));
    std::string timeline;
    for (const auto& [ms, size] : shrinks)
        timeline += " " + std::to_string(static_cast<long>(ms)) + ":" +
                    std::to_string(static_cast<long>(size));
    fprintf(out, "journal bytes left after the heal (ms:bytes):%s\n", timeline.c_str());
    if (firstWait >= 0)
        fprintf(out,
                "first log-in after the heal answered in %.0f ms (%s), journal %ld bytes at "
                "its answer\n",
                firstWait, firstOutcome == StoreOutcome::Found ? "found" : "NOT found",
                static_cast<long>(leftAtAnswer));
    if (waits.size() > 1)
        fprintf(out, "%zu log-ins during the merge: median %.1f ms, p90 %.1f ms, max %.1f ms\n",
                waits.size(), quantile(waits, 0.5), quantile(waits, 0.9), quantile(waits, 1.0));
    fflush(out);
    kiosk->finish();
    return true;
}

// The three runs share one database and one gate, and each works on a range of teams of its own.
bool merge(const Options& options) {
    fprintf(out,
            "\n## Merge: %d offline moves of one kiosk behind a silenced gate, %d teams (%s)\n",
            options.entries, options.teams, loadAverage().c_str());
    const std::string uri = filledDatabase(options.teams);
    NetGate* gate = uri.empty() ? nullptr : openPgNetGate();
    if (gate == nullptr)
        return false;
    // The same database as `uri`, reached through the gate. Only the kiosk uses it, so silencing
    // the gate leaves the benchmark's own queries working.
    const std::string gatedUri = netGateUri(gate, sqlValue(uri, "SELECT current_database()"));
    bool ok = true;
    int first = 0;
    for (const AfterHeal after :
         {AfterHeal::OneLogIn, AfterHeal::Nobody, AfterHeal::LogInsEvery250ms}) {
        // After a failed run the later ones are skipped, but the gate is still closed below.
        ok = ok && mergeRun(options, uri, gate, gatedUri, first, after);
        // One stretch of `entries` for the moves and one for the log-ins. With 1000 entries the
        // runs begin at 0, 2000 and 4000.
        first += 2 * options.entries;
    }
    closeNetGate(gate);
    fprintf(out, "load average after: %s\n", loadAverage().c_str());
    return ok;
}

// ------------------------------------------------------------------ heal

// Every kiosk behind a gate of its own, all cut off together for `outage`
// seconds while their players confirm and welcome, then healed in one
// instant: how long from the heal until every journal is empty, `rounds`
// times.
bool heal(const Options& options) {
    fprintf(out, "\n## Heal: %d kiosks cut off for %.0f s together, %d teams, %d rounds (%s)\n",
            options.kiosks, options.outage, options.teams, options.rounds, loadAverage().c_str());
    const std::string uri = filledDatabase(options.teams);
    if (uri.empty())
        return false;
    const std::string database = sqlValue(uri, "SELECT current_database()");
    struct Kiosk {
        NetGate* gate = nullptr;
        std::string dir;
        std::unique_ptr<TeamStore> store;
    };
    std::vector<Kiosk> kiosks(static_cast<size_t>(options.kiosks));
    for (size_t k = 0; k < kiosks.size(); ++k) {
        kiosks[k].gate = openPgNetGate();
        kiosks[k].dir = kioskDirectory("heal-" + std::to_string(k));
        if (kiosks[k].gate == nullptr)
            return false;
        kiosks[k].store = startKiosk(netGateUri(kiosks[k].gate, database), kiosks[k].dir);
        if (!kiosks[k].store)
            return false;
    }
    std::vector<double> emptied;
    int place = 0;
    for (int round = 0; round < options.rounds; ++round) {
        for (Kiosk& kiosk : kiosks)
            netGateSilence(kiosk.gate);
        // Each kiosk's players: a confirmation and a welcome every few
        // seconds, answered from the copy.
        const auto cut = Clock::now();
        while (msSince(cut) < options.outage * 1000) {
            for (Kiosk& kiosk : kiosks) {
                TeamStore& store = *kiosk.store;
                const StoreAnswer found = awaitAnswer(store, store.askFind(nameOf(place++)));
                if (found.outcome == StoreOutcome::Found) {
                    Team team = found.team;
                    store.advance(team, team.taskIndex, nextTaskIndex(team.taskIndex));
                    waitKept(store);
                }
                awaitAnswer(store, store.askCreate(firstTaskFor(2)));
            }
            std::this_thread::sleep_for(std::chrono::seconds(2));
        }
        for (Kiosk& kiosk : kiosks)
            netGateHeal(kiosk.gate);
        const auto healed = Clock::now();
        bool owing = true;
        while (owing && msSince(healed) < 120000) {
            owing = false;
            for (const Kiosk& kiosk : kiosks)
                owing = owing || fileSize(kiosk.dir + "/teams-journal") > 0;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        emptied.push_back(owing ? 1e9 : msSince(healed) / 1000);
        fprintf(out, "round %d: every journal empty %.2f s after the heal\n", round + 1,
                emptied.back());
    }
    fprintf(out, "from the heal to every journal written: median %.2f s, worst %.2f s\n",
            quantile(emptied, 0.5), quantile(emptied, 1.0));
    for (Kiosk& kiosk : kiosks) {
        kiosk.store->finish();
        closeNetGate(kiosk.gate);
    }
    return true;
}

// ------------------------------------------------------------------ memory

// Large blocks (the teams' vector) are mapped apart from the heap's arena.
size_t heapInUse() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// The vector gets its full size at once, so no spare capacity from growing enters the memory
// figure.
std::vector<CopiedTeam> copiedTeams(int count) {
    std::vector<CopiedTeam> teams(static_cast<size_t>(count));
    for (int place = 0; place < count; ++place) {
        CopiedTeam& team = teams[static_cast<size_t>(place)];
        team.id = place + 1;
        team.name = CodeName{place % kCodeWordCount, place / kCodeWordCount};
        team.taskIndex = place % kTaskCount;
    }
    return teams;
}

template <typename Work> std::vector<double> timed(int rounds, Work work) {
    std::vector<double> ms;
    for (int round = 0; round < rounds; ++round) {
        const auto at = Clock::now();
        work();
        ms.push_back(msSince(at));
    }
    return ms;
}

bool memory(const Options& options) {
    fprintf(out, "\n## Memory: a copy of %d teams (%s)\n", options.teams, loadAverage().c_str());
    const size_t before = heapInUse();
    std::vector<CopiedTeam> teams = copiedTeams(options.teams);
    const size_t listed = heapInUse();
    TeamCopy copy;
    copy.event = "00000000-0000-4000-8000-000000000000";
    copy.mark = 123456;
    const auto indexing = Clock::now();
    replaceCopy(copy, std::move(teams));
    const double indexMs = msSince(indexing);
    const size_t indexed = heapInUse();
    fprintf(out,
            "heap in use (mallinfo2): teams %.2f MiB (%zu bytes a team), index %.2f MiB, "
            "together %.2f MiB\n",
            static_cast<double>(listed - before) / 1048576, sizeof(CopiedTeam),
            static_cast<double>(indexed - listed) / 1048576,
            static_cast<double>(indexed - before) / 1048576);
    fprintf(out, "replaceCopy (index built) %.1f ms\n\n", indexMs);

    const std::string dir = kioskDirectory("memory");
    const std::string path = dir + "/teams-copy";
    std::string reason;
    size_t textSize = 0;
    tableHead();
    row("copyText (the file's text)", timed(5, [&] { textSize = copyText(copy).size(); }));
    row("saveCopy (text, write, flush, rename, flush the directory)", timed(5, [&] {
            if (!saveCopy(path, copy, reason))
                fprintf(stderr, "copy_bench: saveCopy: %s\n", reason.c_str());
        }));
    // The copy's writer holds the store's mutex for one chunk of lines at a
    // time, whatever the teams.
    row("4,096 teams' lines (the longest the copy's writer holds the mutex)", timed(5, [&] {
            std::string chunk;
            for (size_t n = 0; n < 4096 && n < copy.teams.size(); ++n)
                appendCopyLine(chunk, copy.teams[n]);
        }));
    row("loadCopy (read, parse, index)", timed(5, [&] { loadCopy(path); }));
    int64_t takenBack = options.teams / 2;
    row("removeFromCopy (a team taken back: one index entry)",
        timed(5, [&] { removeFromCopy(copy, takenBack++); }));
    fprintf(out, "\nthe file: %ld bytes (%.2f MiB; text %zu bytes)\n",
            static_cast<long>(fileSize(path)), static_cast<double>(fileSize(path)) / 1048576,
            textSize);
    copy = TeamCopy{};

    // A whole kiosk: the store started on a database of as many teams.
    const std::string uri = filledDatabase(options.teams);
    if (uri.empty())
        return false;
    malloc_trim(0);
    const size_t heapBefore = heapInUse();
    const long rssBefore = statusKiB("VmRSS");
    std::unique_ptr<TeamStore> kiosk = startKiosk(uri, kioskDirectory("memory-kiosk"));
    if (!kiosk)
        return false;
    std::this_thread::sleep_for(std::chrono::seconds(7)); // the copy's file written once
    const size_t heapAfter = heapInUse();
    const long rssAfter = statusKiB("VmRSS");
    // What the start freed (the read's rows, the loading lines) stays
    // resident in the threads' arenas until trimmed.
    malloc_trim(0);
    const long rssTrimmed = statusKiB("VmRSS");
    fprintf(out,
            "a kiosk started on %d teams, 7 s later: heap in use +%.2f MiB, resident +%.2f MiB "
            "(+%.2f MiB after malloc_trim); its teams-copy %ld bytes\n",
            options.teams, static_cast<double>(heapAfter - heapBefore) / 1048576,
            static_cast<double>(rssAfter - rssBefore) / 1024,
            static_cast<double>(rssTrimmed - rssBefore) / 1024,
            static_cast<long>(fileSize(kioskDirectory("memory-kiosk") + "/teams-copy")));
    kiosk->finish();
    return true;
}

bool parse(int argc, char** argv, Options& options) {
    for (int at = 1; at + 1 < argc; at += 2) {
        const std::string key = argv[at];
        const char* value = argv[at + 1];
        if (key == "--kiosks")
            options.kiosks = std::atoi(value);
        else if (key == "--teams")
            options.teams = std::atoi(value);
        else if (key == "--moves")
            options.moves = std::atoi(value);
        else if (key == "--gap")
            options.gapMs = std::atoi(value);
        else if (key == "--entries")
            options.entries = std::atoi(value);
        else if (key == "--settle")
            options.settle = std::atof(value);
        else if (key == "--outage")
            options.outage = std::atof(value);
        else if (key == "--rounds")
            options.rounds = std::atoi(value);
        else if (key == "--only")
            options.only = value;
        else
            return false;
    }
    return argc % 2 == 1 && options.kiosks >= 2 && options.teams >= 7 * options.entries &&
           options.moves <= options.teams && options.entries > 0;
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parse(argc, argv, options)) {
        fprintf(stderr, "usage: copy_bench [--kiosks N>=2] [--teams N] [--moves N] [--gap MS]"
                        " [--entries N] [--settle S] [--outage S] [--rounds N]"
                        " [--only follow|merge|memory|heal]\n");
        return 2;
    }
    // Kiosks print a loading line per team: 100,000 each.
    out = fdopen(dup(1), "w");
    setvbuf(out, nullptr, _IOLBF, 0);
    if (freopen("/dev/null", "w", stdout) == nullptr)
        return 1;
    char date[40];
    const time_t now = time(nullptr);
    strftime(date, sizeof date, "%Y-%m-%d %H:%M UTC", gmtime(&now));
    fprintf(out, "date: %s; load average at start: %s\n", date, loadAverage().c_str());
    if (pgClusterDir().empty())
        return 1;
    bool ok = true;
    if (options.only.empty() || options.only == "memory")
        ok = memory(options) && ok;
    if (options.only.empty() || options.only == "follow")
        ok = follow(options) && ok;
    if (options.only.empty() || options.only == "merge")
        ok = merge(options) && ok;
    if (options.only.empty() || options.only == "heal")
        ok = heal(options) && ok;
    fprintf(out, "\nload average at end: %s\n", loadAverage().c_str());
    return ok ? 0 : 1;
}
