#include "teams/team_list.h"

#include "fake_platform.h"
#include "team_lookup.h"
#include "teams/save_file.h"

#include <gtest/gtest.h>
#include <string>

namespace {

Team teamNamed(int32_t word, int32_t suffix, int32_t taskIndex = 1) {
    Team team;
    team.reserved = 0;
    team.codeName = CodeName{word, suffix};
    team.taskIndex = taskIndex;
    return team;
}

CodeName freshName() {
    Team team;
    makeFreshTeam(team);
    return team.codeName;
}

class TeamListTest : public testing::Test {
  protected:
    void SetUp() override { resetWorld(); }
};

TEST_F(TeamListTest, FreshTeamValues) {
    allTeams.push_back(teamNamed(0, 0));
    Team team = teamNamed(9, 9, 5);
    team.taskCounter = 4;
    team.damaged = true;
    team.rawLine = "junk";
    makeFreshTeam(team);
    EXPECT_EQ(team.codeName, (CodeName{1, 0}));
    EXPECT_EQ(team.reserved, -1);
    EXPECT_EQ(team.taskIndex, -1);
    EXPECT_EQ(team.taskCounter, 1);
    EXPECT_FALSE(team.damaged);
    EXPECT_TRUE(team.rawLine.empty());
}

TEST_F(TeamListTest, FirstFreeNameRunsThroughTheWordsBeforeRaisingTheSuffix) {
    EXPECT_EQ(freshName(), (CodeName{0, 0}));
    for (int32_t word = 0; word < kCodeWordCount; ++word)
        allTeams.push_back(teamNamed(word, 0));
    EXPECT_EQ(freshName(), (CodeName{0, 1}));
    allTeams.push_back(teamNamed(0, 1));
    allTeams.push_back(teamNamed(2, 1));
    EXPECT_EQ(freshName(), (CodeName{1, 1}));
}

TEST_F(TeamListTest, NamesOfFinishedAndDamagedTeamsStayTaken) {
    allTeams.push_back(teamNamed(0, 0, -1)); // finished
    Team damaged = teamNamed(1, 0, -1);
    damaged.damaged = true;
    damaged.rawLine = "0,1,0,99,";
    allTeams.push_back(damaged);
    allTeams.push_back(teamNamed(500, 0, -1)); // a word outside the table takes nothing real
    EXPECT_EQ(freshName(), (CodeName{2, 0}));
}

TEST_F(TeamListTest, GapInTheListIsFilledFirst) {
    for (int32_t word = 0; word < kCodeWordCount; ++word) {
        if (word != 1)
            allTeams.push_back(teamNamed(word, 0));
    }
    EXPECT_EQ(freshName(), (CodeName{1, 0}));
}

TEST_F(TeamListTest, CreateTeamStartsTheChosenChain) {
    const int32_t starts[] = {0, 17, 9, 1, 23};
    for (int32_t choice = 0; choice < 5; ++choice) {
        EXPECT_EQ(createTeam(starts[choice]), choice);
        ASSERT_EQ(allTeams.size(), static_cast<size_t>(choice + 1));
        const Team& team = allTeams.back();
        EXPECT_EQ(team.codeName, (CodeName{choice, 0}));
        EXPECT_EQ(team.taskIndex, starts[choice]);
        EXPECT_EQ(team.reserved, 0);
        EXPECT_EQ(team.taskCounter, 1);
    }
}

struct FindCase {
    const char* text;
    FindResult result;
    int32_t position; // left as it was unless found
    const char* output;
};

TEST_F(TeamListTest, FindTeamByCodeName) {
    allTeams.push_back(teamNamed(0, 0));
    allTeams.push_back(teamNamed(2, 5, -1)); // finished: found like any other
    allTeams.push_back(teamNamed(5, 0));
    allTeams.push_back(teamNamed(2, 5)); // the same name again: never reached
    const FindCase cases[] = {
        {"angle", FindResult::Found, 0, ""},
        {"apple5", FindResult::Found, 1, ""},
        {"army", FindResult::Found, 2, ""},
        {"arm", FindResult::NoSuchTeam, 7, "ERRRRRR\n"},
        {"apple", FindResult::NoSuchTeam, 7, "ERRRRRR\n"},
        {"xyz", FindResult::NotACode, 7, ""},
        {"apple0", FindResult::NotACode, 7, ""},
        {"", FindResult::NotACode, 7, ""},
    };
    for (const FindCase& c : cases) {
        SCOPED_TRACE(c.text);
        int32_t position = 7;
        testing::internal::CaptureStdout();
        EXPECT_EQ(findTeamByCodeName(c.text, position), c.result);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.output);
        EXPECT_EQ(position, c.position);
    }
}

// Anyone may change the plain vector between two calls; the look-ups must
// always answer for what it holds now.
TEST_F(TeamListTest, LookUpsFollowDirectChangesToTheList) {
    allTeams.push_back(teamNamed(0, 0));
    allTeams.push_back(teamNamed(1, 0));
    EXPECT_EQ(freshName(), (CodeName{2, 0}));

    allTeams.push_back(teamNamed(2, 0)); // appended behind the index's back
    EXPECT_EQ(freshName(), (CodeName{3, 0}));

    allTeams[1].codeName = CodeName{9, 0}; // changed in place
    EXPECT_EQ(freshName(), (CodeName{1, 0}));
    testing::internal::CaptureStdout();
    EXPECT_EQ(positionOf("band"), 1);
    EXPECT_EQ(positionOf("ant"), -1);
    testing::internal::GetCapturedStdout();

    // Emptied and refilled to a larger size with other names.
    allTeams.clear();
    for (int32_t word = 10; word < 15; ++word)
        allTeams.push_back(teamNamed(word, 0));
    EXPECT_EQ(freshName(), (CodeName{0, 0}));
    testing::internal::CaptureStdout();
    EXPECT_EQ(positionOf("angle"), -1);
    EXPECT_EQ(positionOf("basin"), 0);
    testing::internal::GetCapturedStdout();

    allTeams.resize(1); // shrunk
    allTeams.push_back(teamNamed(0, 0));
    EXPECT_EQ(freshName(), (CodeName{1, 0}));
}

// Names far ahead of the others (an edited file) are kept aside until the
// list grows up to them; found and skipped the same all along.
TEST_F(TeamListTest, FarOffNamesStayFoundAsTheListGrowsUpToThem) {
    allTeams.push_back(teamNamed(5, 3));       // army3, far ahead of a list of one
    allTeams.push_back(teamNamed(7, -2));      // bag-2: no place in the order
    allTeams.push_back(teamNamed(5, 100000));  // army100000, never reached here
    allTeams.push_back(teamNamed(500, 0, -1)); // a word outside the table
    const char* const found[] = {"army3", "bag-2", "army100000"};
    for (int32_t suffix = 0; suffix < 4; ++suffix) {
        EXPECT_EQ(freshName(), (CodeName{0, suffix}));
        for (int32_t word = 0; word < kCodeWordCount; ++word) {
            if (word != 5 || suffix != 3)
                allTeams.push_back(teamNamed(word, suffix));
        }
        testing::internal::CaptureStdout();
        for (size_t i = 0; i < std::size(found); ++i) {
            SCOPED_TRACE(found[i]);
            EXPECT_EQ(positionOf(found[i]), static_cast<int32_t>(i));
        }
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    }
    EXPECT_EQ(freshName(), (CodeName{0, 4}));
}

// The loader and the screens share the index: a team created right after a
// load must not take a name that the file holds.
TEST_F(TeamListTest, CreateAfterLoadSkipsLoadedNames) {
    loadTeamsFromText("0,0,0,1,\n0,1,0,-1,\n0,3,0,300,\n");
    createTeam(9);
    EXPECT_EQ(allTeams.back().codeName, (CodeName{2, 0}));
    createTeam(9);
    EXPECT_EQ(allTeams.back().codeName, (CodeName{4, 0}));
}

} // namespace
