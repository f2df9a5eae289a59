// The loader, its index and the writer against a plain transcription of the
// reader rules: a first-free scan over the whole list for every line, atoi
// (saturating) on each field, and the damaged-line rules.
#include "teams/save_file.h"

#include "fake_platform.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <gtest/gtest.h>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct RefTeam {
    int32_t reserved, word, suffix, task;
    bool damaged;
    std::string raw;
};

int32_t refAtoi(const std::string& text) {
    const long long value = strtoll(text.c_str(), nullptr, 10);
    return static_cast<int32_t>(
        std::max<long long>(INT32_MIN, std::min<long long>(INT32_MAX, value)));
}

bool refTaken(const std::vector<RefTeam>& teams, int32_t word, int32_t suffix) {
    for (const RefTeam& team : teams) {
        if (team.word == word && team.suffix == suffix)
            return true;
    }
    return false;
}

void refFirstFree(const std::vector<RefTeam>& teams, int32_t& word, int32_t& suffix) {
    for (suffix = 0;; ++suffix) {
        for (word = 0; word < 200; ++word) {
            if (!refTaken(teams, word, suffix))
                return;
        }
    }
}

std::string refName(int32_t word, int32_t suffix) {
    std::string name = CodeWords[word];
    if (suffix != 0)
        name += std::to_string(suffix);
    return name;
}

struct RefResult {
    std::vector<RefTeam> teams;
    std::string trace, saved;
};

RefResult refLoad(const std::string& contents) {
    RefResult result;
    std::istringstream in(contents);
    std::string line;
    while (std::getline(in, line)) {
        RefTeam team{-1, 0, 0, -1, false, ""};
        refFirstFree(result.teams, team.word, team.suffix);
        int32_t* fields[] = {&team.reserved, &team.word, &team.suffix, &team.task};
        std::string buffer;
        int commas = 0;
        for (char c : line) {
            if (c != ',') {
                buffer += c;
                continue;
            }
            if (commas < 4)
                *fields[commas] = refAtoi(buffer);
            ++commas;
            buffer.clear();
        }
        if (team.word < 0 || team.word > 199 || team.task < -1 || team.task > 28) {
            team.damaged = true;
            team.raw = line;
            team.task = -1;
        }
        result.trace +=
            "loading line " +
            (team.damaged ? std::string(kDamagedName) : refName(team.word, team.suffix)) + "\n";
        result.saved +=
            team.damaged ? team.raw
                         : std::to_string(team.reserved) + "," + std::to_string(team.word) + "," +
                               std::to_string(team.suffix) + "," + std::to_string(team.task) + ",";
        result.saved += "\n";
        result.teams.push_back(team);
    }
    return result;
}

// Lines that crowd the low code names, so fresh names, duplicates and
// damaged names interact; a share of empty lines walks the fresh names far.
std::string randomFile(std::mt19937& rng) {
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    auto number = [&]() -> std::string {
        switch (pick(12)) {
        case 0:
            return "99999999999";
        case 1:
            return "-99999999999";
        case 2:
            return " " + std::to_string(pick(5));
        case 3:
            return "x";
        case 4:
            return "";
        case 5:
            return "+" + std::to_string(pick(3));
        default:
            return std::to_string(pick(4) - 1);
        }
    };
    std::string text;
    const int lines = pick(260);
    for (int i = 0; i < lines; ++i) {
        const int kind = pick(10);
        std::string line;
        if (kind < 3) {
            // empty: a fresh name
        } else if (kind < 8) {
            const int word = pick(4) == 0 ? pick(230) - 10 : pick(6);
            const int task = pick(8) == 0 ? pick(40) - 5 : pick(30) - 1;
            line = std::to_string(pick(3) - 1) + "," + std::to_string(word) + "," +
                   std::to_string(pick(5) == 0 ? pick(7) - 2 : 0) + "," + std::to_string(task) +
                   ",";
        } else {
            const int fields = pick(7);
            for (int f = 0; f < fields; ++f)
                line += number() + ",";
            if (pick(2))
                line += number();
        }
        if (pick(10) == 0)
            line += "\r";
        text += line;
        if (i + 1 < lines || pick(3) != 0)
            text += "\n";
    }
    return text;
}

TEST(LoadReference, FastLoaderMatchesTheReaderRules) {
    std::mt19937 rng(20240611);
    for (int round = 0; round < 60; ++round) {
        resetWorld();
        const std::string contents = randomFile(rng);
        SCOPED_TRACE("round " + std::to_string(round));
        const RefResult expected = refLoad(contents);
        const std::string trace = loadTeamsFromText(contents);
        ASSERT_EQ(trace, expected.trace);
        ASSERT_EQ(TeamList.size(), expected.teams.size());
        for (size_t i = 0; i < TeamList.size(); ++i) {
            const Team& got = TeamList[i];
            const RefTeam& want = expected.teams[i];
            ASSERT_EQ(got.reserved, want.reserved) << "line " << i;
            ASSERT_EQ(got.codeName, (CodeName{want.word, want.suffix})) << "line " << i;
            ASSERT_EQ(got.taskIndex, want.task) << "line " << i;
            ASSERT_EQ(got.taskCounter, 1);
            ASSERT_EQ(got.damaged, want.damaged) << "line " << i;
        }
        ASSERT_EQ(teamsFileText(), expected.saved);

        // The teams created afterwards, and searches by name, agree too.
        std::vector<RefTeam> teams = expected.teams;
        for (int n = 0; n < 3; ++n) {
            createTeam(0);
            RefTeam made{0, 0, 0, 0, false, ""};
            refFirstFree(teams, made.word, made.suffix);
            teams.push_back(made);
            ASSERT_EQ(TeamList.back().codeName, (CodeName{made.word, made.suffix}));
        }
        for (int n = 0; n < 10; ++n) {
            const int32_t word = static_cast<int32_t>(rng() % 8);
            const int32_t suffix = static_cast<int32_t>(rng() % 3);
            int32_t want = -1;
            for (size_t i = 0; i < teams.size() && want < 0; ++i) {
                if (teams[i].word == word && teams[i].suffix == suffix)
                    want = static_cast<int32_t>(i);
            }
            testing::internal::CaptureStdout();
            const int32_t found = findTeamByCodeName(refName(word, suffix));
            testing::internal::GetCapturedStdout();
            ASSERT_EQ(found, want);
        }
    }
}

} // namespace
