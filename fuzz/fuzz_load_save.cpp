// A whole save file of any bytes: loaded, saved and loaded again, it must
// give the same teams and the same loading lines, with damaged lines written
// back byte for byte. The loader's index must agree with the plain reading,
// line by line through parseTeamLine, and the file on disk must load like
// the same text in memory.
#include "fuzz_checks.h"
#include "teams/save_file.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

std::string directory; // private to this run

void removeDirectory() {
    unlink(saveFilePath.c_str());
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

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The loading lines of loadTeams are compared through loadTeamsFromText;
    // here they would only flood the fuzzer's output.
    if (freopen("/dev/null", "w", stdout) == nullptr)
        return 1;
    const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    std::string pattern = std::string(base) + "/tovaquill-fuzz-XXXXXX";
    require(mkdtemp(&pattern[0]) != nullptr, "a private directory for the save file");
    directory = pattern;
    saveFilePath = directory + "/savedat.bin";
    atexit(removeDirectory);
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
    require(sameTeams(loadLineByLine(lines), teams), "the index agrees with the plain reading");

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
    loadTeams();
    require(sameTeams(TeamList, teams), "the file loads like its text");
    saveTeams();
    require(readFile(saveFilePath) == saved, "the save writes the saved text");
    loadTeams();
    require(sameTeams(TeamList, teams), "the saved file loads as the same teams");
    return 0;
}
