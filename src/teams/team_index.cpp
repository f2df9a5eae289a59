#include "teams/team_index.h"

#include "teams/team_list.h"

#include <unordered_map>
#include <vector>

namespace {

std::vector<CodeName> seenNames; // the TeamList's names as last indexed
std::unordered_map<uint64_t, int32_t> firstTeamWith;
// Every code name before this place (suffix * 200 + word) is taken. Names
// are never removed, so it only moves forward until the next rebuild.
int64_t freeCursor = 0;

uint64_t keyOf(CodeName name) {
    return uint64_t{static_cast<uint32_t>(name.wordIndex)} << 32 |
           static_cast<uint32_t>(name.suffix);
}

void takeInNewTeams() {
    const size_t count = TeamList.size();
    for (size_t i = seenNames.size(); i < count; ++i) {
        const CodeName name = TeamList[i].codeName;
        seenNames.push_back(name);
        firstTeamWith.emplace(keyOf(name), static_cast<int32_t>(i)); // an earlier one stays
    }
}

bool seenNamesStillThere() {
    if (TeamList.size() < seenNames.size())
        return false;
    for (size_t i = 0; i < seenNames.size(); ++i) {
        if (TeamList[i].codeName != seenNames[i])
            return false;
    }
    return true;
}

} // namespace

void resetTeamIndex() {
    seenNames.clear();
    firstTeamWith.clear();
    freeCursor = 0;
}

void reserveTeamIndex(size_t count) {
    seenNames.reserve(count);
    firstTeamWith.reserve(count);
}

void syncTeamIndex() {
    if (!seenNamesStillThere())
        resetTeamIndex();
    takeInNewTeams();
}

void syncTeamIndexAfterAppend() {
    if (TeamList.size() < seenNames.size())
        resetTeamIndex();
    takeInNewTeams();
}

int32_t indexedTeamWith(CodeName name) {
    const auto found = firstTeamWith.find(keyOf(name));
    return found == firstTeamWith.end() ? -1 : found->second;
}

CodeName indexedFirstFree() {
    for (;; ++freeCursor) {
        const CodeName name{static_cast<int32_t>(freeCursor % kCodeWordCount),
                            static_cast<int32_t>(freeCursor / kCodeWordCount)};
        if (firstTeamWith.find(keyOf(name)) == firstTeamWith.end())
            return name;
    }
}
