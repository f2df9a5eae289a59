#include "tasks/team_report.h"

#include "teams/save_file.h"

#include <climits>
#include <cstdlib>
#include <ctime>
#include <gtest/gtest.h>
#include <string>

namespace {

// Every kind of line: each chain at its first and last task, a long code
// name, finished, damaged (one with a CR LF end, one with commas, a quote, a
// backslash and bytes that are not text), an empty line (a finished team
// with a fresh name, as the game loads it) and a last line with neither a
// final comma nor a line end.
const std::string kFixture = std::string("0,0,0,0,\n"
                                         "0,1,0,1,\n"
                                         "0,2,0,8,\n"
                                         "0,3,0,9,\n"
                                         "0,4,0,16,\r\n"
                                         "0,5,0,17,\n"
                                         "0,6,3,22,\n"
                                         "0,7,-2147483648,23,\n"
                                         "0,8,0,28,\n"
                                         "0,9,0,-1,\n"
                                         "0,200,0,1,\r\n"
                                         "0,1,0,99,\"a\\b\",") +
                             std::string("\0\x7f\xe9\n", 4) +
                             "\n"
                             "0,10,0,5";

const char* const kFixtureTable = R"TABLE(line  code name       relationship   progress
   1  angle           single player  finding a partner
   2  ant             LOVERS         task 1 of 8
   3  apple           LOVERS         task 8 of 8
   4  arch            FRIENDS        task 1 of 8
   5  arm             FRIENDS        task 8 of 8
   6  army            FAMILY         task 1 of 6
   7  baby3           FAMILY         task 6 of 6
   8  bag-2147483648  STRANGERS      task 1 of 6
   9  ball            STRANGERS      task 6 of 6
  10  band            -              finished
  11  -               -              damaged: 0,200,0,1,\x0D
  12  -               -              damaged: 0,1,0,99,"a\x5Cb",\x00\x7F\xE9
  13  baby            -              finished
  14  basin           -              finished

relationship                   teams  in progress  finished
single player                      1            1         0
LOVERS                             2            2         0
FRIENDS                            2            2         0
FAMILY                             2            2         0
STRANGERS                          2            2         0
finished (chain not recorded)      3            0         3
damaged                            2            0         0
all teams                         14            9         3
)TABLE";

const char* const kFixtureCsv =
    R"CSV(line,code_name,relationship,task_in_chain,chain_length,status,raw_line
1,angle,single player,1,1,in progress,
2,ant,LOVERS,1,8,in progress,
3,apple,LOVERS,8,8,in progress,
4,arch,FRIENDS,1,8,in progress,
5,arm,FRIENDS,8,8,in progress,
6,army,FAMILY,1,6,in progress,
7,baby3,FAMILY,6,6,in progress,
8,bag-2147483648,STRANGERS,1,6,in progress,
9,ball,STRANGERS,6,6,in progress,
10,band,,,,finished,
11,,,,,damaged,"0,200,0,1,\x0D"
12,,,,,damaged,"0,1,0,99,""a\x5Cb"",\x00\x7F\xE9"
13,baby,,,,finished,
14,basin,,,,finished,
)CSV";

TEST(TeamReport, FixtureGivesTheExactTableAndCsv) {
    loadTeamsFromText(kFixture);
    // Stops here on a wrong count, since the two long comparisons below would then only repeat the
    // failure.
    ASSERT_EQ(allTeams.size(), 14u);
    EXPECT_EQ(teamReportTable(allTeams), kFixtureTable);
    EXPECT_EQ(teamReportCsv(allTeams), kFixtureCsv);
}

TEST(TeamReport, NoTeams) {
    loadTeamsFromText("");
    EXPECT_EQ(teamReportTable(allTeams),
              "line  code name  relationship  progress\n"
              "\n"
              "relationship                   teams  in progress  finished\n"
              "single player                      0            0         0\n"
              "LOVERS                             0            0         0\n"
              "FRIENDS                            0            0         0\n"
              "FAMILY                             0            0         0\n"
              "STRANGERS                          0            0         0\n"
              "finished (chain not recorded)      0            0         0\n"
              "damaged                            0            0         0\n"
              "all teams                          0            0         0\n");
    EXPECT_EQ(teamReportCsv(allTeams),
              "line,code_name,relationship,task_in_chain,chain_length,status,raw_line\n");
}

// Columns widen with the numbers of a long-running kiosk and stay aligned.
TEST(TeamReport, LargeCountsKeepTheColumnsAligned) {
    // Six-digit line numbers are wider than the heading "line", which makes the heading move
    // right. Even positions get task 12, the fourth of FRIENDS (12 - 9 + 1), and odd ones are
    // finished, so each half is 61728.
    std::vector<Team> teams(123456);
    for (size_t i = 0; i < teams.size(); ++i)
        teams[i].taskIndex = i % 2 == 0 ? 12 : -1; // all of them angle
    const std::string table = teamReportTable(teams);
    // The inner find ends the heading and the outer one ends the first row; the last + 1 keeps
    // that row's newline.
    EXPECT_EQ(table.substr(0, table.find('\n', table.find('\n') + 1) + 1),
              "  line  code name  relationship  progress\n"
              "     1  angle      FRIENDS       task 4 of 8\n");
    // The leading newline proves that the widest number starts its line without padding. The last
    // position, 123455, is odd and therefore finished.
    EXPECT_NE(table.find("\n123456  angle      -             finished\n"), std::string::npos);
    // The first blank line divides rows from totals; + 2 steps over both newlines.
    const std::string totals = table.substr(table.find("\n\n") + 2);
    EXPECT_EQ(totals, "relationship                    teams  in progress  finished\n"
                      "single player                       0            0         0\n"
                      "LOVERS                              0            0         0\n"
                      "FRIENDS                         61728        61728         0\n"
                      "FAMILY                              0            0         0\n"
                      "STRANGERS                           0            0         0\n"
                      "finished (chain not recorded)   61728            0     61728\n"
                      "damaged                             0            0         0\n"
                      "all teams                      123456        61728     61728\n");
}

TEST(TeamReport, PrintableBytes) {
    // The control bytes need an explicit length of 5, because a plain C string would end at the
    // leading zero byte.
    const std::pair<std::string, std::string> cases[] = {
        {"0,1,0,-1,", "0,1,0,-1,"},
        {" ~!\"',", " ~!\"',"},
        {"a\\x41", "a\\x5Cx41"}, // a backslash cannot pass for an escape
        {std::string("\0\t\r\n\x1f", 5), "\\x00\\x09\\x0D\\x0A\\x1F"},
        {"\x7f\x80\xff", "\\x7F\\x80\\xFF"},
        {"", ""},
    };
    for (const auto& [raw, shown] : cases)
        EXPECT_EQ(printableBytes(raw), shown) << raw;
}

// Chains as the report names them: each task belongs to the chain whose run
// holds it, and each relationship choice starts the chain of that name (the
// menu's order is not the catalogue's).
TEST(TeamReport, ChainOfEveryTask) {
    // The loop variable has to be a reference: the check compares addresses, and a copy would have
    // an address of its own that chainOf never returns.
    for (const TaskChain& chain : TaskChains) {
        for (int32_t i = chain.first; i < chain.first + chain.length; ++i)
            EXPECT_EQ(chainOf(i), &chain) << "task " << i;
    }
    const char* const byChoice[] = {"single player", "FAMILY", "FRIENDS", "LOVERS", "STRANGERS"};
    for (int32_t choice = 0; choice < 5; ++choice) {
        // Choice 1, for example, has to lead to task 17, where FAMILY starts.
        const TaskChain* chain = chainOf(firstTaskFor(choice));
        // The lines below dereference the pointer, so a null must end the test here.
        ASSERT_NE(chain, nullptr);
        EXPECT_STREQ(chain->relationship, byChoice[choice]);
        EXPECT_EQ(chain->first, firstTaskFor(choice));
    }
    // Covers the finished marker -1, the first index past the last task, and the extremes, where
    // careless arithmetic on the index could overflow.
    for (int32_t index : {-1, -2, kTaskCount, INT32_MAX, INT32_MIN})
        EXPECT_EQ(chainOf(index), nullptr) << index;
}

// Conflicts read their time in local time: these tests read it in UTC.
class ConflictReport : public testing::Test {
  protected:
    // The old value is copied before setenv, which may invalidate the pointer from getenv. A null
    // pointer cannot be assigned to a string, so hadZone records that case.
    void SetUp() override {
        const char* zone = getenv("TZ");
        hadZone = zone != nullptr;
        if (hadZone)
            oldZone = zone;
        setenv("TZ", "UTC", 1);
        // Makes the C library take up the changed TZ; setenv alone need not affect later
        // conversions.
        tzset();
    }
    // A variable that was unset is removed again, because an empty TZ does not mean the same as
    // none.
    void TearDown() override {
        if (hadZone)
            setenv("TZ", oldZone.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    bool hadZone = false;
    // Meaningful only while hadZone is true.
    std::string oldZone;
};

// 2026-05-01 14:03:22 UTC
constexpr int64_t kConfirmedAt = 1777644202;

// Fixes the name, kiosk and time so that cases differ only in what selects the wording. A target
// or found task of -1 stands for the end of the chain, and foundTask has no effect on the text
// when found is false.
Conflict conflictOf(bool welcome, int32_t from, int32_t to, bool found, int32_t foundTask) {
    Conflict conflict;
    conflict.name = CodeName{2, 3}; // apple3
    // The expected rows show the kiosk's name and not this id.
    conflict.kiosk = "0123456789abcdef0123456789abcdef";
    conflict.kioskName = "hall A";
    conflict.welcome = welcome;
    conflict.fromTask = from;
    conflict.toTask = to;
    conflict.teamFound = found;
    conflict.foundTask = foundTask;
    conflict.confirmedAt = kConfirmedAt;
    return conflict;
}

// The organiser reads a team's place as the page shows it, never the
// task's index in the catalogue: FRIENDS begins at index 9.
TEST(TeamReport, APlaceIsNamedAsThePageNamesIt) {
    const struct {
        int32_t index;
        const char* place;
    } cases[] = {
        {0, "single player, finding a partner"},
        {1, "LOVERS task 1 of 8"},
        {8, "LOVERS task 8 of 8"},
        {9, "FRIENDS task 1 of 8"},
        {10, "FRIENDS task 2 of 8"},
        {16, "FRIENDS task 8 of 8"},
        {17, "FAMILY task 1 of 6"},
        {23, "STRANGERS task 1 of 6"},
        {28, "STRANGERS task 6 of 6"},
        {-1, "finished"},
        {kTaskCount, "finished"}, // the loader takes any other index for finished
        {INT32_MIN, "finished"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(teamPlaceText(c.index), c.place) << c.index;
}

TEST_F(ConflictReport, EveryKindInItsWords) {
    struct Case {
        const char* what;
        Conflict conflict;
        const char* text;
    } const cases[] = {
        {"a move the team had gone past", conflictOf(false, 10, 11, true, 12),
         "confirmed FRIENDS task 2 of 8 (then FRIENDS task 3 of 8) at 2026-05-01 14:03:22, but"
         " the team was at FRIENDS task 4 of 8"},
        {"a move of a team still behind", conflictOf(false, 10, 11, true, 9),
         "confirmed FRIENDS task 2 of 8 (then FRIENDS task 3 of 8) at 2026-05-01 14:03:22, but"
         " the team was at FRIENDS task 1 of 8"},
        {"the last task of a finished team", conflictOf(false, 22, -1, true, -1),
         "confirmed FAMILY task 6 of 6 (then finished) at 2026-05-01 14:03:22, but the team had"
         " finished"},
        {"a partner found by a team that went on", conflictOf(false, 0, 23, true, 9),
         "confirmed single player, finding a partner (then STRANGERS task 1 of 6) at 2026-05-01"
         " 14:03:22, but the team was at FRIENDS task 1 of 8"},
        {"a move of a name no team carries", conflictOf(false, 3, 4, false, 0),
         "confirmed LOVERS task 3 of 8 (then LOVERS task 4 of 8) at 2026-05-01 14:03:22, but no"
         " team had the name"},
        {"a welcome", conflictOf(true, 9, 9, false, 0),
         "welcomed (FRIENDS task 1 of 8) at 2026-05-01 14:03:22, but the name was taken"},
        {"a single player's welcome", conflictOf(true, 0, 0, false, 0),
         "welcomed (single player, finding a partner) at 2026-05-01 14:03:22, but the name was"
         " taken"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(conflictText(c.conflict), c.text);
    }
}

TEST_F(ConflictReport, OneAlignedRowEachAfterTheTotals) {
    EXPECT_EQ(conflictReportTable({}), "") << "no conflicts, no lines: the report is as it was";
    Conflict welcome = conflictOf(true, 0, 0, false, 0);
    welcome.name = CodeName{0, 0};
    welcome.kioskName = std::string("door\x1b[2J\n", 9); // a kiosk names itself
    EXPECT_EQ(conflictReportTable({conflictOf(false, 3, 4, true, 5), welcome}),
              "\n"
              "code name  kiosk            conflict\n"
              "apple3     hall A           confirmed LOVERS task 3 of 8 (then LOVERS task 4 of 8)"
              " at 2026-05-01 14:03:22, but the team was at LOVERS task 5 of 8\n"
              "angle      door\\x1B[2J\\x0A  welcomed (single player, finding a partner) at"
              " 2026-05-01 14:03:22, but the name was taken\n");
}

} // namespace
