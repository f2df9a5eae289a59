// parseTeamLine on any bytes. Its fields must read as strtoll reads them, a
// line must be damaged exactly when its numbers are out of the game's range,
// a damaged line must go back to the file as it came, and any other team
// must read back from its saved line as the same team.
#include "fuzz_checks.h"
#include "teams/save_file.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

// angle, ant and arch are taken, so a line that leaves the name out gets
// apple, the first free name, and the index has a gap to find.
const CodeName kFresh{2, 0};

void setUpTakenNames() {
    allTeams.clear();
    for (int32_t word : {0, 1, 3}) {
        Team team;
        team.reserved = 0;
        team.codeName = CodeName{word, 0};
        allTeams.push_back(team);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    setUpTakenNames();
    const std::string line(reinterpret_cast<const char*>(data), size);
    const Team team = parseTeamLine(line);
    require(sameTeam(team, referenceTeam(line, kFresh)),
            "the line reads as strtoll reads its fields");

    const std::string saved = formatTeamLine(team);
    if (team.damaged)
        require(saved == line, "a damaged line is saved byte for byte");
    require(sameTeam(parseTeamLine(saved), team), "a saved line reads back as the same team");

    const std::string name = formatCodeName(team.codeName);
    if (team.codeName.wordIndex < 0 || team.codeName.wordIndex >= kCodeWordCount)
        require(name == kDamagedName, "a name outside the vocabulary shows as damaged");
    return 0;
}
