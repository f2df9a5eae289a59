// The kiosk's copy of the teams: a name finds the first team (in creation
// order) that carries it, whatever order rows arrive in and whichever are
// taken back; and the file gives back what was written.
#include "teams/team_copy.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

CopiedTeam row(int64_t id, CodeName name, int32_t task = 3) {
    CopiedTeam team;
    team.id = id;
    team.name = name;
    team.taskIndex = task;
    return team;
}

int64_t found(const TeamCopy& copy, CodeName name) {
    const CopiedTeam* team = findInCopy(copy, name);
    return team == nullptr ? 0 : team->id;
}

TEST(TeamCopy, ANameFindsItsFirstTeamWhateverArrivesOrGoes) {
    const CodeName angle{0, 0}, ant{1, 0}, arch{3, 2};
    TeamCopy copy;
    // Two teams of one name, as a damaged save file can give.
    replaceCopy(copy, {row(3, angle), row(5, ant), row(7, angle)});
    struct Step {
        const char* what;
        bool add; // else taken back
        CopiedTeam team;
        CodeName asked;
        int64_t finds;
    } const steps[] = {
        {"the first of two", true, row(5, ant, 4), angle, 3},
        {"a row that arrived late", true, row(2, arch), arch, 2},
        {"an older row of a name taken", true, row(1, ant), ant, 1},
        {"the first taken back: the next", false, row(3, angle), angle, 7},
        {"the last taken back: none", false, row(7, angle), angle, 0},
        {"another name is untouched", false, row(1, ant), ant, 5},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        if (step.add)
            applyToCopy(copy, step.team);
        else
            EXPECT_TRUE(removeFromCopy(copy, step.team.id));
        EXPECT_EQ(found(copy, step.asked), step.finds);
        for (size_t at = 1; at < copy.teams.size(); ++at)
            EXPECT_LT(copy.teams[at - 1].id, copy.teams[at].id) << "kept in creation order";
    }
    EXPECT_FALSE(removeFromCopy(copy, 99));
    EXPECT_EQ(findInCopy(copy, ant)->taskIndex, 4) << "row 5 keeps its move";
}

TEST(TeamCopy, TheFileGivesBackTheCopyAndTheServersClock) {
    TeamCopy copy;
    replaceCopy(copy, {row(1, CodeName{4, 0}), row(9, CodeName{5, 1}, -1)});
    copy.event = "0b1c-9f";
    copy.mark = 77;
    for (const bool clockKnown : {false, true}) {
        copy.clockKnown = clockKnown;
        copy.serverAhead = clockKnown ? -10800 : 0;
        TeamCopy read;
        std::vector<std::string> damaged;
        ASSERT_TRUE(parseCopy(copyText(copy), read, damaged));
        EXPECT_TRUE(damaged.empty());
        EXPECT_EQ(read.clockKnown, clockKnown);
        EXPECT_EQ(read.serverAhead, copy.serverAhead);
        EXPECT_EQ(read.mark, 77u);
        ASSERT_EQ(read.teams.size(), 2u);
        EXPECT_EQ(found(read, CodeName{5, 1}), 9);
    }
}

} // namespace
