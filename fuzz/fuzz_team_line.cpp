// parseTeamLine on any bytes. Its fields must read as strtoll reads them, a
// line must be damaged exactly when its numbers are out of the game's range,
// a damaged line must go back to the file as it came, and any other team
// must read back from its saved line as the same team.
#include "fuzz_checks.h"
#include "tasks/task_catalogue.h"
#include "teams/save_file.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

// angle, ant and arch are taken, so a line that leaves the name out gets
// apple, the first free name, and the index has a gap to find.
const CodeName kFresh{2, 0};

void setUpTakenNames() {
    TeamList.clear();
    for (int32_t word : {0, 1, 3}) {
        Team team;
        team.reserved = 0;
        team.codeName = CodeName{word, 0};
        TeamList.push_back(team);
    }
}

// The team the line describes, read independently of the game's reader.
Team expectedTeam(const std::string& line) {
    int32_t values[4];
    int fields = 0;
    size_t start = 0;
    for (size_t i = 0; i < line.size() && fields < 4; ++i) {
        if (line[i] == ',') {
            values[fields++] = referenceInt(line.substr(start, i - start));
            start = i + 1;
        }
    }
    Team team;
    team.reserved = fields > 0 ? values[0] : -1;
    team.codeName.wordIndex = fields > 1 ? values[1] : kFresh.wordIndex;
    team.codeName.suffix = fields > 2 ? values[2] : kFresh.suffix;
    team.taskIndex = fields > 3 ? values[3] : -1;
    const bool wordOk = team.codeName.wordIndex >= 0 && team.codeName.wordIndex < kCodeWordCount;
    const bool taskOk = team.taskIndex >= -1 && team.taskIndex < kTaskCount;
    if (!wordOk || !taskOk) {
        team.damaged = true;
        team.rawLine = line;
        team.taskIndex = -1;
    }
    return team;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    setUpTakenNames();
    const std::string line(reinterpret_cast<const char*>(data), size);
    const Team team = parseTeamLine(line);
    require(sameTeam(team, expectedTeam(line)), "the line reads as strtoll reads its fields");

    const std::string saved = formatTeamLine(team);
    if (team.damaged)
        require(saved == line, "a damaged line is saved byte for byte");
    require(sameTeam(parseTeamLine(saved), team), "a saved line reads back as the same team");

    const std::string name = formatCodeName(team.codeName);
    if (team.codeName.wordIndex < 0 || team.codeName.wordIndex >= kCodeWordCount)
        require(name == kDamagedName, "a name outside the vocabulary shows as damaged");
    return 0;
}
