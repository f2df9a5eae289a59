// A whole save file of any bytes: loaded, saved and loaded again, it must
// give the same teams and the same loading lines, with damaged lines written
// back byte for byte. The loader must agree with a second reading that has
// neither its parser nor its index, and with the plain reading line by line
// through parseTeamLine; after it a new team must get the first free name and
// every name must lead to its first team. The file on disk must load and
// print like the same text in memory.
#include "app/session.h"
#include "fuzz_checks.h"
#include "teams/save_file.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

std::string directory;  // private to this run
std::string outputPath; // standard output goes there, to be read back

void removeDirectory() {
    unlink(saveFilePath.c_str());
    unlink(outputPath.c_str());
    rmdir(directory.c_str());
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void writeFile(const std::string& path, const std::string& contents) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << contents;
}

std::vector<std::string> linesOf(const std::string& contents) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < contents.size()) {
        size_t end = contents.find('\n', start);
        if (end == std::string::npos)
            end = contents.size();
        lines.push_back(contents.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// The loader as the file format describes it: one parseTeamLine per line,
// each seeing the teams before it.
std::vector<Team> loadLineByLine(const std::vector<std::string>& lines) {
    TeamList.clear();
    for (const std::string& line : lines)
        TeamList.push_back(parseTeamLine(line));
    return TeamList;
}

// The same without the game's reader or its index.
std::vector<Team> referenceLoad(const std::vector<std::string>& lines, NameSet& taken) {
    std::vector<Team> teams;
    int64_t position = 0;
    for (const std::string& line : lines) {
        teams.push_back(referenceTeam(line, referenceFirstFree(taken, position)));
        const CodeName name = teams.back().codeName;
        taken.insert({name.suffix, name.wordIndex});
    }
    return teams;
}

// loadTeams with the loading lines it printed.
std::string loadTeamsPrinting() {
    fflush(stdout);
    require(ftruncate(fileno(stdout), 0) == 0 && fseek(stdout, 0, SEEK_SET) == 0,
            "standard output emptied");
    loadTeams();
    fflush(stdout);
    return readFile(outputPath);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    std::string pattern = std::string(base) + "/tovaquill-fuzz-XXXXXX";
    require(mkdtemp(&pattern[0]) != nullptr, "a private directory for the save file");
    directory = pattern;
    saveFilePath = directory + "/savedat.bin";
    outputPath = directory + "/stdout";
    atexit(removeDirectory);
    // libFuzzer reports on standard error; standard output is the game's.
    require(freopen(outputPath.c_str(), "w", stdout) != nullptr, "standard output to a file");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string contents(reinterpret_cast<const char*>(data), size);
    const std::vector<std::string> lines = linesOf(contents);

    const std::string trace = loadTeamsFromText(contents);
    const std::vector<Team> teams = TeamList;
    require(teams.size() == lines.size(), "one team per line");
    std::string expectedTrace;
    for (const Team& team : teams) {
        expectedTrace += "loading line ";
        expectedTrace += team.damaged ? kDamagedName : formatCodeName(team.codeName);
        expectedTrace += '\n';
    }
    require(trace == expectedTrace, "one loading line per team, with its name");
    NameSet taken;
    require(sameTeams(referenceLoad(lines, taken), teams), "each line reads as strtoll reads it");
    require(sameTeams(loadLineByLine(lines), teams), "the index agrees with the plain reading");

    // The loaded list, as the game goes on with it: a new team gets the first
    // free name, and each name is found at its first team.
    TeamList = teams;
    Team fresh;
    makeFreshTeam(fresh);
    int64_t position = 0;
    require(fresh.codeName == referenceFirstFree(taken, position), "a new team's name is free");
    std::map<std::pair<int32_t, int32_t>, int32_t> firstWith;
    for (size_t i = 0; i < teams.size(); ++i) {
        const CodeName name = teams[i].codeName;
        firstWith.emplace(std::make_pair(name.suffix, name.wordIndex), static_cast<int32_t>(i));
    }
    for (const auto& [key, first] : firstWith) {
        const CodeName name{key.second, key.first};
        if (name.wordIndex < 0 || name.wordIndex >= kCodeWordCount)
            continue; // only a damaged line has it, and it cannot be typed
        game.currentTeamIndex = -1;
        require(findTeamByCodeName(formatCodeName(name)) && game.currentTeamIndex == first,
                "a loaded name is found at its first team");
    }

    TeamList = teams;
    const std::string saved = teamsFileText();
    const std::vector<std::string> savedLines = linesOf(saved);
    require(savedLines.size() == lines.size(), "one saved line per team");
    for (size_t i = 0; i < lines.size(); ++i) {
        if (teams[i].damaged)
            require(savedLines[i] == lines[i], "a damaged line is saved byte for byte");
    }

    require(loadTeamsFromText(saved) == trace, "the saved file gives the same loading lines");
    require(sameTeams(TeamList, teams), "the saved file gives the same teams");
    require(teamsFileText() == saved, "a second save writes the same file");

    // The same through the file itself: load, save, load.
    writeFile(saveFilePath, contents);
    require(loadTeamsPrinting() == trace, "the file prints the loading lines of its text");
    require(sameTeams(TeamList, teams), "the file loads like its text");
    saveTeams();
    require(readFile(saveFilePath) == saved, "the save writes the saved text");
    require(loadTeamsPrinting() == trace, "the saved file prints the same loading lines");
    require(sameTeams(TeamList, teams), "the saved file loads as the same teams");
    return 0;
}
