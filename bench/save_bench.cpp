// Generates save files of 1k, 10k and 100k teams and prints what loading them
// and saving them costs. Each size runs in a child process of its own so that
// its peak memory is its own.
#include "tasks/task_catalogue.h"
#include "teams/save_file.h"
#include "teams/team_list.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

struct Figures {
    int teams;
    double loadSeconds;
    double changedSaveSeconds;   // slowest of several save points that rewrite the file
    double unchangedSaveSeconds; // slowest of several save points with nothing new
    double createAndFindSeconds; // one createTeam plus one findTeamByCodeName
    long peakKiB;                // peak resident memory above the start of the load
};

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

long statusKiB(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(status, line)) {
        if (line.compare(0, prefix.size(), prefix) == 0)
            return std::atol(line.c_str() + prefix.size());
    }
    return 0;
}

// A file as a long-running kiosk leaves it: names handed out in order, teams
// spread over every task, and now and then a damaged or old-style line.
std::string generatedFile(int teams) {
    std::string text;
    for (int i = 0; i < teams; ++i) {
        if (i % 5000 == 4999)
            text += "0,999," + std::to_string(i) + ",1,\n";
        else if (i % 3000 == 2999)
            text += "0," + std::to_string(i % 200) + "," + std::to_string(i / 200) + ",3,\r\n";
        else
            text += "0," + std::to_string(i % 200) + "," + std::to_string(i / 200) + "," +
                    std::to_string(i % 30 - 1) + ",\n";
    }
    return text;
}

Figures measure(int teams, const std::string& dir) {
    Figures f{};
    f.teams = teams;
    saveFilePath = dir + "/savedat.bin";
    { std::ofstream(saveFilePath, std::ios::binary) << generatedFile(teams); }
    const long baseKiB = statusKiB("VmRSS");
    std::ofstream("/proc/self/clear_refs") << "5"; // restart the peak from here

    // Loading lines go to /dev/null: a terminal would measure itself.
    fflush(stdout);
    const int savedStdout = dup(1);
    const int devNull = open("/dev/null", O_WRONLY);
    dup2(devNull, 1);
    auto start = std::chrono::steady_clock::now();
    loadTeams();
    f.loadSeconds = secondsSince(start);
    fflush(stdout);
    dup2(savedStdout, 1);
    close(devNull);
    close(savedStdout);

    for (int round = 0; round < 5; ++round) {
        allTeams[static_cast<size_t>(round) * 7].taskIndex = round; // something new to write
        start = std::chrono::steady_clock::now();
        saveTeams();
        f.changedSaveSeconds = std::max(f.changedSaveSeconds, secondsSince(start));
    }
    for (int round = 0; round < 5; ++round) {
        start = std::chrono::steady_clock::now();
        saveTeams();
        f.unchangedSaveSeconds = std::max(f.unchangedSaveSeconds, secondsSince(start));
    }
    start = std::chrono::steady_clock::now();
    createTeam(firstTaskFor(2));
    int32_t found = 0;
    findTeamByCodeName(formatCodeName(allTeams.back().codeName), found);
    f.createAndFindSeconds = secondsSince(start);
    f.peakKiB = statusKiB("VmHWM") - baseKiB;
    return f;
}

bool runInChild(int teams, Figures& f) {
    char pattern[] = "/tmp/tovaquill-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr)
        return false;
    const std::string dir = pattern;
    int fds[2];
    if (pipe(fds) != 0)
        return false;
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        const Figures mine = measure(teams, dir);
        const bool sent = write(fds[1], &mine, sizeof mine) == static_cast<ssize_t>(sizeof mine);
        _exit(sent ? 0 : 1);
    }
    close(fds[1]);
    const bool got = read(fds[0], &f, sizeof f) == static_cast<ssize_t>(sizeof f);
    close(fds[0]);
    waitpid(pid, nullptr, 0);
    std::filesystem::remove_all(dir);
    return got;
}

} // namespace

int main() {
    std::vector<Figures> rows;
    printf("%8s %10s %14s %16s %14s %10s\n", "teams", "load s", "save (new) s", "save (same) s",
           "create+find s", "peak KiB");
    for (int teams : {1000, 10000, 100000}) {
        Figures f;
        if (!runInChild(teams, f)) {
            fprintf(stderr, "save_bench: the run with %d teams failed\n", teams);
            return 1;
        }
        printf("%8d %10.4f %14.4f %16.4f %14.6f %10ld\n", f.teams, f.loadSeconds,
               f.changedSaveSeconds, f.unchangedSaveSeconds, f.createAndFindSeconds, f.peakKiB);
        rows.push_back(f);
    }
    const Figures& k10 = rows[1];
    const Figures& k100 = rows[2];
    printf("100k / 10k: load %.1fx, save %.1fx, peak memory %.1fx\n",
           k100.loadSeconds / k10.loadSeconds, k100.changedSaveSeconds / k10.changedSaveSeconds,
           static_cast<double>(k100.peakKiB) / static_cast<double>(k10.peakKiB));
    return 0;
}
