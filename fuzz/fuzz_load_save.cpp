// A whole save file of any bytes: loaded, saved and loaded again, it must
// give the same teams and the same loading lines, with damaged lines written
// back byte for byte. The loader must agree with a second reading that has
// neither its parser nor its index, and with the plain reading line by line
// through parseTeamLine; after it a new team must get the first free name and
// every name must lead to its first team. The file on disk must load and
// print like the same text in memory, and one not in the game's own form must
// be kept as found before the first save rewrites it.
#include "files.h"
#include "fuzz_checks.h"
#include "team_lookup.h"
#include "teams/save_file.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <sanitizer/common_interface_defs.h>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

std::string directory;  // private to this run
std::string outputPath; // standard output goes there, to be read back
std::string errorsPath; // standard error, while the game runs
int realErrors = -1;    // standard error as libFuzzer gave it

// The copies start-up keeps of a file not in the game's own form.
std::vector<std::string> keptCopies() {
    return entriesStartingWith(directory, "savedat.bin.as-found-");
}

void removeDirectory() {
    for (const std::string& path : keptCopies())
        unlink(path.c_str());
    unlink(saveFilePath.c_str());
    unlink(outputPath.c_str());
    unlink(errorsPath.c_str());
    rmdir(directory.c_str());
}

// The loader as the file format describes it: one parseTeamLine per line,
// each seeing the teams before it.
std::vector<Team> loadLineByLine(const std::vector<std::string>& lines) {
    allTeams.clear();
    for (const std::string& line : lines)
        allTeams.push_back(parseTeamLine(line));
    return allTeams;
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

// What `body` writes on standard error. Sanitizer reports go to the real one.
template <class Body> std::string errorsOf(Body body) {
    fflush(stderr);
    const int file = open(errorsPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    require(file >= 0 && dup2(file, 2) == 2, "standard error to a file");
    close(file);
    body();
    fflush(stderr);
    dup2(realErrors, 2);
    return readFile(errorsPath);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* base = getenv("TMPDIR");
    if (base == nullptr || *base == '\0')
        base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp"; // memory spares the disk
    std::string pattern = std::string(base) + "/tovaquill-fuzz-XXXXXX";
    require(mkdtemp(&pattern[0]) != nullptr, "a private directory for the save file");
    directory = pattern;
    saveFilePath = directory + "/savedat.bin";
    outputPath = directory + "/stdout";
    errorsPath = directory + "/stderr";
    atexit(removeDirectory);
    // libFuzzer reports on standard error; standard output is the game's.
    require(freopen(outputPath.c_str(), "w", stdout) != nullptr, "standard output to a file");
    realErrors = fcntl(2, F_DUPFD_CLOEXEC, 3);
    require(realErrors >= 0, "a second handle on standard error");
    __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<intptr_t>(realErrors)));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string contents(reinterpret_cast<const char*>(data), size);
    const std::vector<std::string> lines = linesOf(contents);

    const std::string trace = loadTeamsFromText(contents);
    const std::vector<Team> teams = allTeams;
    require(teams.size() == lines.size(), "one team per line");
    require(trace == referenceTrace(teams), "one loading line per team, with its name");
    NameSet taken;
    require(sameTeams(referenceLoad(lines, taken), teams), "each line reads as strtoll reads it");
    require(sameTeams(loadLineByLine(lines), teams), "the index agrees with the plain reading");

    // The loaded list, as the game goes on with it: a new team gets the first
    // free name, and each name is found at its first team.
    allTeams = teams;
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
        require(positionOf(formatCodeName(name)) == first,
                "a loaded name is found at its first team");
    }

    allTeams = teams;
    const std::string saved = teamsFileText();
    const std::vector<std::string> savedLines = linesOf(saved);
    require(savedLines.size() == lines.size(), "one saved line per team");
    for (size_t i = 0; i < lines.size(); ++i) {
        if (teams[i].damaged)
            require(savedLines[i] == lines[i], "a damaged line is saved byte for byte");
    }

    require(loadTeamsFromText(saved) == trace, "the saved file gives the same loading lines");
    require(sameTeams(allTeams, teams), "the saved file gives the same teams");
    require(teamsFileText() == saved, "a second save writes the same file");

    // The same through the file itself, as start-up and a save point do it:
    // a file not in the game's own form is first kept as found.
    writeFile(saveFilePath, contents);
    std::string printed;
    std::string errors = errorsOf([&] {
        printed = loadTeamsPrinting();
        keepFileAsFound();
        saveTeams();
    });
    require(printed == trace, "the file prints the loading lines of its text");
    require(sameTeams(allTeams, teams), "the file loads like its text");
    require(readFile(saveFilePath) == saved, "the save writes the saved text");
    const bool ownForm = contents == saved || contents + '\n' == saved;
    const std::vector<std::string> copies = keptCopies();
    if (ownForm) {
        require(copies.empty() && errors.empty(), "a file in the game's own form is just saved");
    } else {
        require(copies.size() == 1 && readFile(copies[0]) == contents,
                "any other file is kept as found");
        require(errors.find(copies[0]) != std::string::npos &&
                    errors.find("cannot") == std::string::npos,
                "the copy is named, and nothing failed");
        unlink(copies[0].c_str());
    }

    errors = errorsOf([&] {
        printed = loadTeamsPrinting();
        keepFileAsFound();
        saveTeams();
    });
    require(printed == trace, "the saved file prints the same loading lines");
    require(sameTeams(allTeams, teams), "the saved file loads as the same teams");
    require(errors.empty() && keptCopies().empty(), "the saved file is in the game's own form");
    require(readFile(saveFilePath) == saved, "the saved file stays as it was");
    return 0;
}
