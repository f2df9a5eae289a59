#include "teams/team_index.h"

#include "teams/team_list.h"

#include <algorithm>
#include <unordered_map>
#include <vector>

namespace {

std::vector<CodeName> seenNames; // allTeams' names as last indexed
// The first team carrying each name, by the name's place in the order that
// new names are handed out (suffix * 200 + word). The names the game makes
// fill that order from its start, so an array by place holds them without a
// node per team, and the first free name is the first empty slot. The map
// takes the rest: words outside the table, negative or far-off suffixes.
std::vector<int32_t> firstAtPlace; // -1: no team
std::unordered_map<uint64_t, int32_t> firstElsewhere;
// Every code name before this place is taken. Names are never removed, so
// it only moves forward until the next rebuild.
int64_t freeCursor = 0;

constexpr int64_t kNoPlace = -1;

int64_t placeOf(CodeName name) {
    if (name.wordIndex < 0 || name.wordIndex >= kCodeWordCount || name.suffix < 0)
        return kNoPlace;
    return int64_t{name.suffix} * kCodeWordCount + name.wordIndex;
}

CodeName nameAt(int64_t place) {
    return CodeName{static_cast<int32_t>(place % kCodeWordCount),
                    static_cast<int32_t>(place / kCodeWordCount)};
}

uint64_t keyOf(CodeName name) {
    return uint64_t{static_cast<uint32_t>(name.wordIndex)} << 32 |
           static_cast<uint32_t>(name.suffix);
}

CodeName nameOfKey(uint64_t key) {
    return CodeName{static_cast<int32_t>(static_cast<uint32_t>(key >> 32)),
                    static_cast<int32_t>(static_cast<uint32_t>(key))};
}

bool inArray(int64_t place) {
    return place != kNoPlace && place < static_cast<int64_t>(firstAtPlace.size());
}

// Grows the array to cover `place` when that lies within twice the number of
// teams, so one far-off name cannot make it huge. Names in the map that it
// comes to cover move into it; it at least doubles each time, so a file full
// of far-off names does not make the loader walk the map for every team.
void cover(int64_t place) {
    const int64_t size = static_cast<int64_t>(firstAtPlace.size());
    const int64_t limit = 2 * (static_cast<int64_t>(seenNames.size()) + kCodeWordCount);
    if (place == kNoPlace || place < size || place >= limit)
        return;
    firstAtPlace.resize(static_cast<size_t>(std::max({place + 1, 2 * size, limit})), -1);
    for (auto it = firstElsewhere.begin(); it != firstElsewhere.end();) {
        const int64_t at = placeOf(nameOfKey(it->first));
        if (inArray(at)) {
            firstAtPlace[static_cast<size_t>(at)] = it->second;
            it = firstElsewhere.erase(it);
        } else {
            ++it;
        }
    }
}

void takeInNewTeams() {
    const size_t count = allTeams.size();
    for (size_t i = seenNames.size(); i < count; ++i) {
        const CodeName name = allTeams[i].codeName;
        seenNames.push_back(name);
        const int64_t place = placeOf(name);
        cover(place);
        // An earlier team with the same name stays the one found.
        if (!inArray(place))
            firstElsewhere.emplace(keyOf(name), static_cast<int32_t>(i));
        else if (firstAtPlace[static_cast<size_t>(place)] < 0)
            firstAtPlace[static_cast<size_t>(place)] = static_cast<int32_t>(i);
    }
}

bool seenNamesStillThere() {
    if (allTeams.size() < seenNames.size())
        return false;
    for (size_t i = 0; i < seenNames.size(); ++i) {
        if (allTeams[i].codeName != seenNames[i])
            return false;
    }
    return true;
}

} // namespace

void resetTeamIndex() {
    seenNames.clear();
    firstAtPlace.clear();
    firstElsewhere.clear();
    freeCursor = 0;
}

void reserveTeamIndex(size_t count) {
    seenNames.reserve(count);
    firstAtPlace.reserve(4 * (count + kCodeWordCount));
}

void syncTeamIndex() {
    if (!seenNamesStillThere())
        resetTeamIndex();
    takeInNewTeams();
}

void syncTeamIndexAfterAppend() {
    if (allTeams.size() < seenNames.size())
        resetTeamIndex();
    takeInNewTeams();
}

int32_t indexedTeamWith(CodeName name) {
    const int64_t place = placeOf(name);
    if (inArray(place))
        return firstAtPlace[static_cast<size_t>(place)];
    const auto found = firstElsewhere.find(keyOf(name));
    return found == firstElsewhere.end() ? -1 : found->second;
}

CodeName indexedFirstFree() {
    for (;; ++freeCursor) {
        if (inArray(freeCursor)) {
            if (firstAtPlace[static_cast<size_t>(freeCursor)] < 0)
                return nameAt(freeCursor);
        } else if (firstElsewhere.count(keyOf(nameAt(freeCursor))) == 0) {
            return nameAt(freeCursor);
        }
    }
}
