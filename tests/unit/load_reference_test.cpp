// The loader, its index and the writer against the reference reader: a
// first-free scan for every line, atoi (saturating) on each field, and the
// damaged-line rules.
#include "reference_reader.h"
#include "team_lookup.h"
#include "teams/save_file.h"

#include "fake_platform.h"

#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

namespace {

// The saved file the reference's teams give.
std::string referenceSaved(const std::vector<Team>& teams) {
    // A damaged team gives back its raw line; any other is rebuilt from four numbers, each
    // followed by a comma, so reserved 0, word 5, suffix 0 and task 9 give "0,5,0,9,". Every
    // team's line gets a line end, even the last one of a file that was loaded without it.
    std::string saved;
    for (const Team& team : teams) {
        saved += team.damaged ? team.rawLine
                              : std::to_string(team.reserved) + "," +
                                    std::to_string(team.codeName.wordIndex) + "," +
                                    std::to_string(team.codeName.suffix) + "," +
                                    std::to_string(team.taskIndex) + ",";
        saved += "\n";
    }
    return saved;
}

// Lines that crowd the low code names, so fresh names, duplicates and
// damaged names interact; a share of empty lines walks the fresh names far.
std::string randomFile(std::mt19937& rng) {
    // Gives 0 to n - 1, so n must be above zero.
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    // Half the draws are small numbers from -1 to 2; the other half are awkward fields: two beyond
    // 32 bits, a leading space, a letter, nothing, or a plus sign.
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
        // On average three lines in ten are empty, five have four plain fields, and two have a
        // random number of random fields.
        const int kind = pick(10);
        std::string line;
        if (kind < 3) {
            // empty: a fresh name
        } else if (kind < 8) {
            // Mostly words 0 to 5, to force duplicates; one draw in four ranges from -10 to 219,
            // and one task in eight from -5 to 34, to reach negative and large values.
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
        // The last line goes without its line end about one time in three.
        if (i + 1 < lines || pick(3) != 0)
            text += "\n";
    }
    return text;
}

TEST(LoadReference, FastLoaderMatchesTheReaderRules) {
    // The fixed seed repeats the same rounds, but they share one generator, so a failing round has
    // to be reached from round 0.
    std::mt19937 rng(20240611);
    for (int round = 0; round < 60; ++round) {
        resetWorld();
        const std::string contents = randomFile(rng);
        SCOPED_TRACE("round " + std::to_string(round));
        NameSet taken;
        const std::vector<Team> expected = referenceLoad(linesOf(contents), taken);
        const std::string trace = loadTeamsFromText(contents);
        ASSERT_EQ(trace, referenceTrace(expected));
        ASSERT_EQ(allTeams.size(), expected.size());
        for (size_t i = 0; i < allTeams.size(); ++i) {
            const Team& got = allTeams[i];
            const Team& want = expected[i];
            ASSERT_EQ(got.reserved, want.reserved) << "line " << i;
            ASSERT_EQ(got.codeName, want.codeName) << "line " << i;
            ASSERT_EQ(got.taskIndex, want.taskIndex) << "line " << i;
            // The saved line has no counter, so a loaded team starts at 1.
            ASSERT_EQ(got.taskCounter, 1);
            ASSERT_EQ(got.damaged, want.damaged) << "line " << i;
        }
        ASSERT_EQ(teamsFileText(), referenceSaved(expected));

        // The teams created afterwards, and searches by name, agree too.
        std::vector<Team> teams = expected;
        int64_t position = 0;
        for (int n = 0; n < 3; ++n) {
            createTeam(0);
            const CodeName made = referenceFirstFree(taken, position);
            // Without this the reference could offer the same name again for the next team.
            taken.insert({made.suffix, made.wordIndex});
            ASSERT_EQ(allTeams.back().codeName, made);
            teams.push_back(allTeams.back());
        }
        for (int n = 0; n < 10; ++n) {
            const CodeName name{static_cast<int32_t>(rng() % 8), static_cast<int32_t>(rng() % 3)};
            int32_t want = -1;
            // The first team with the name wins, and -1 stands for no match; names drawn from 8
            // words and 3 suffixes can give both.
            for (size_t i = 0; i < teams.size() && want < 0; ++i) {
                if (teams[i].codeName == name)
                    want = static_cast<int32_t>(i);
            }
            testing::internal::CaptureStdout();
            const int32_t found = positionOf(referenceName(name));
            testing::internal::GetCapturedStdout();
            ASSERT_EQ(found, want);
        }
    }
}

} // namespace
