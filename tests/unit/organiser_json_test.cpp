// The organiser's page's data: team texts that cannot become markup, counts
// with only the first teams listed, the projector's answer that names no
// team in play, the latest moves, a team's story, and which Host names mean
// this machine.
#include "organiser/organiser_json.h"
#include "organiser/organiser_page.h"

#include "tasks/task_catalogue.h"
#include "tasks/team_report.h"
#include "tasks/team_story.h"
#include "teams/save_file.h"

#include <cstdlib>
#include <ctime>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// appendJsonString adds to the end of what it is given and writes the surrounding quotes itself,
// so starting from an empty string yields exactly one JSON string. Other tests use this to build
// the text they expect.
std::string asJson(std::string_view bytes) {
    std::string out;
    appendJsonString(out, bytes);
    return out;
}

TEST(OrganiserJson, TeamTextsBecomeDataOnly) {
    struct Case {
        const char* what;
        // A std::string, as the control bytes include a NUL that would cut a plain C string short;
        // that case gives its length, 7, for the same reason.
        std::string bytes;
        const char* json;
    } const cases[] = {
        {"plain", "0,200,0,1,", "\"0,200,0,1,\""},
        {"markup", "<script>&</script>", "\"\\u003cscript\\u003e\\u0026\\u003c/script\\u003e\""},
        {"quote and backslash", "\"\\", "\"\\\"\\\\\""},
        {"control bytes", std::string("a\0\x01\t\r\n\x7f", 7),
         "\"a\\u0000\\u0001\\u0009\\u000d\\u000a\\u007f\""},
        {"valid UTF-8 kept", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80",
         "\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\""},
        {"a lone byte",
         "a\xff"
         "b",
         "\"a\\ufffdb\""},
        {"a cut sequence", "\xe2\x82", "\"\\ufffd\\ufffd\""},
        {"overlong", "\xc0\xbc", "\"\\ufffd\\ufffd\""},
        {"surrogate", "\xed\xa0\x80", "\"\\ufffd\\ufffd\\ufffd\""},
        {"above U+10FFFF", "\xf4\x90\x80\x80", "\"\\ufffd\\ufffd\\ufffd\\ufffd\""},
        {"line separators", "\xe2\x80\xa8\xe2\x80\xa9", "\"\\u2028\\u2029\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(asJson(c.bytes), c.json);
    }
}

// loadTeamsFromText leaves its result in the global allTeams, and the view takes its teams from
// there. The flags and lists that only a database fills keep their defaults, so the view stands
// for a save file.
TeamsView viewOf(const std::string& saveText) {
    TeamsView view;
    loadTeamsFromText(saveText);
    view.teams = allTeams;
    return view;
}

// Thirteen lines: seven teams in play at task index 9, three finished with -1, two damaged and one
// single player at index 0. The totals must count them all, whatever the limit on listed teams.
TEST(OrganiserJson, CountsEveryTeamAndListsOnlyTheFirst) {
    std::string save;
    for (int i = 0; i < 7; ++i)
        save += "0," + std::to_string(i) + ",0,9,\n"; // FRIENDS
    save += "0,7,0,-1,\n0,8,0,-1,\n0,9,0,-1,\n0,200,0,1,\n0,300,0,1,\n0,10,0,0,\n";
    // The limit of 2 holds for each list separately. FRIENDS has 7 teams, so 2 are listed and
    // "more" is 5; the hall has 3, so "more" is 1; the two damaged lines just fit and leave 0.
    const std::string json = organiserJson(viewOf(save), 2);
    EXPECT_NE(json.find("\"totals\":{\"teams\":13,\"inPlay\":8,\"finished\":3,\"damaged\":2}"),
              std::string::npos)
        << json;
    EXPECT_NE(json.find("{\"relationship\":\"FRIENDS\",\"count\":7,\"teams\":["
                        "{\"name\":\"angle\",\"task\":1,\"of\":8},"
                        "{\"name\":\"ant\",\"task\":1,\"of\":8}],\"more\":5}"),
              std::string::npos)
        << json;
    EXPECT_NE(json.find("{\"relationship\":\"single player\",\"count\":1,\"teams\":["
                        "{\"name\":\"basin\",\"task\":1,\"of\":1}],\"more\":0}"),
              std::string::npos)
        << json;
    EXPECT_NE(json.find("\"hallOfFame\":{\"order\":\"in order\",\"count\":3,\"teams\":["
                        "{\"name\":\"bag\",\"finishedAgo\":null},"
                        "{\"name\":\"ball\",\"finishedAgo\":null}],\"more\":1}"),
              std::string::npos)
        << json;
    // Lines are numbered from 1 in the save text: seven in play and three finished come first, so
    // the damaged ones are 11 and 12. Their text is given back without the line break.
    EXPECT_NE(json.find("\"damaged\":{\"count\":2,\"lines\":[{\"line\":11,\"text\":\"0,200,0,1,\"},"
                        "{\"line\":12,\"text\":\"0,300,0,1,\"}],\"more\":0}"),
              std::string::npos)
        << json;
    // null says that the store cannot know these things, which is not the same as an empty list.
    EXPECT_NE(json.find("\"kiosks\":null,\"conflicts\":null,\"moves\":null}"), std::string::npos)
        << json;
}

TEST(OrganiserJson, ADatabaseListsTheLatestFinishedFirstAndMarksSilentKiosks) {
    TeamsView view = viewOf("0,0,0,-1,\n0,1,0,-1,\n0,2,0,-1,\n");
    view.fromDatabase = view.finishTimesKnown = view.kiosksKnown = true;
    // Pairs of a team's place in view.teams and the seconds since it finished. Their order is
    // kept, so apple, at place 2, leads. Fractions are dropped, 4.7 giving 4, and -1 stands for an
    // unknown time and becomes null.
    view.latestFinished = {{2, 4.7}, {0, 3600}, {1, -1}};
    KioskHeard door, hall;
    door.id = "0123456789abcdef0123456789abcdef", door.name = "door", door.secondsAgo = 31;
    // The two kiosks sit on either side of the edge: 30 seconds is still heard, 31 is silent.
    hall.id = "name:hall", hall.name = "hall", hall.secondsAgo = 30;
    view.kiosks = {door, hall};
    const std::string json = organiserJson(view);
    EXPECT_NE(json.find("\"hallOfFame\":{\"order\":\"latest first\",\"count\":3,\"teams\":["
                        "{\"name\":\"apple\",\"finishedAgo\":4},"
                        "{\"name\":\"angle\",\"finishedAgo\":3600},"
                        "{\"name\":\"ant\",\"finishedAgo\":null}],\"more\":0}"),
              std::string::npos)
        << json;
    EXPECT_NE(json.find("\"kiosks\":[{\"id\":\"0123456789abcdef0123456789abcdef\","
                        "\"name\":\"door\",\"heardAgo\":31,\"silent\":true,\"merged\":null},"
                        "{\"id\":\"name:hall\",\"name\":\"hall\",\"heardAgo\":30,"
                        "\"silent\":false,\"merged\":null}]"),
              std::string::npos)
        << json;
    EXPECT_NE(json.find("\"store\":\"database\""), std::string::npos);
}

KioskHeard hallKiosk(const char* id, bool merged) {
    KioskHeard kiosk;
    kiosk.id = id;
    kiosk.name = "hall";
    kiosk.secondsAgo = 5.5;
    kiosk.merged = merged;
    if (merged) {
        kiosk.mergedSecondsAgo = 300.2;
        kiosk.mergedWelcomes = 3;
        kiosk.mergedMoves = 12;
        kiosk.mergedConflicts = 1;
        kiosk.mergedTaken = 2;
        kiosk.mergedAside = 4;
    }
    return kiosk;
}

// A kiosk goes by its identity, as two may share a name, with what it merged
// when it last came back; tables of version 2 know neither.
TEST(OrganiserJson, KiosksGoByIdentityWithTheirLastMerge) {
    struct Case {
        const char* what;
        KioskHeard kiosk;
        const char* json;
    } const cases[] = {
        {"never merged", hallKiosk("aa", false),
         "[{\"id\":\"aa\",\"name\":\"hall\",\"heardAgo\":5,\"silent\":false,\"merged\":null}]"},
        {"merged", hallKiosk("aa", true),
         "[{\"id\":\"aa\",\"name\":\"hall\",\"heardAgo\":5,\"silent\":false,"
         "\"merged\":{\"welcomes\":3,\"moves\":12,\"conflicts\":1,\"taken\":2,\"aside\":4,"
         "\"ago\":300}}]"},
        {"version 2", hallKiosk("", false),
         "[{\"id\":null,\"name\":\"hall\",\"heardAgo\":5,\"silent\":false,\"merged\":null}]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TeamsView view;
        view.fromDatabase = view.kiosksKnown = true;
        view.kiosks = {c.kiosk};
        const std::string json = organiserJson(view);
        EXPECT_NE(json.find(std::string("\"kiosks\":") + c.json), std::string::npos) << json;
    }
}

// Builds either kind of conflict: a welcome, which stays at index 3 and finds no team, or a step
// from 3 to 4 that finds its team at 5 instead. foundTask is set in both, though only the second
// has a team found.
Conflict conflictAt(int32_t word, const char* kiosk, bool welcome) {
    Conflict conflict;
    conflict.name = CodeName{word, 0};
    conflict.kiosk = "0123456789abcdef0123456789abcdef";
    conflict.kioskName = kiosk;
    conflict.welcome = welcome;
    conflict.fromTask = 3;
    conflict.toTask = welcome ? 3 : 4;
    conflict.teamFound = !welcome;
    conflict.foundTask = 5;
    conflict.confirmedAt = 1777644202;
    return conflict;
}

// The latest first, as many as a section lists, in the report's own words;
// a kiosk's name is data like any team text.
TEST(OrganiserJson, ConflictsInTheReportsWordsWithTheirCount) {
    TeamsView view;
    view.fromDatabase = true;
    view.conflicts.known = true;
    // The count is the store's own and may exceed the conflicts at hand: 5 counted and 2 listed
    // make "more" 3, although the vector holds three.
    view.conflicts.count = 5;
    view.conflicts.conflicts = {conflictAt(2, "hall <b>A</b>", false), conflictAt(0, "door", true),
                                conflictAt(1, "door", false)};
    const std::string json = organiserJson(view, 2);
    // The sentences come from conflictText, so a change of its wording does not break this
    // comparison; only the order, the escaping and the fields around them are pinned.
    const std::string expected = "\"conflicts\":{\"count\":5,\"lines\":[{\"name\":\"apple\","
                                 "\"kiosk\":\"hall \\u003cb\\u003eA\\u003c/b\\u003e\",\"text\":" +
                                 asJson(conflictText(view.conflicts.conflicts[0])) +
                                 "},{\"name\":\"angle\",\"kiosk\":\"door\",\"text\":" +
                                 asJson(conflictText(view.conflicts.conflicts[1])) +
                                 "}],\"more\":3}";
    EXPECT_NE(json.find(expected), std::string::npos) << json << "\n" << expected;
    // A literal piece of the report's wording, as the comparison above would also pass if
    // conflictText said nothing useful.
    EXPECT_NE(json.find("but the name was taken"), std::string::npos);

    // Starting from a fresh list clears the count and the conflicts together. With known set, the
    // answer is an empty list with count 0, where a save file's view has null.
    view.conflicts = ConflictList{};
    view.conflicts.known = true;
    EXPECT_NE(organiserJson(view).find("\"conflicts\":{\"count\":0,\"lines\":[],\"more\":0}"),
              std::string::npos)
        << "tables that keep conflicts, none yet";
}

// Every code name the save text's teams in play carry.
std::vector<std::string> namesInPlay(const TeamsView& view) {
    std::vector<std::string> names;
    for (const Team& team : view.teams) {
        // Finished and damaged teams are left out, as only a name still in play can log in.
        if (standingOf(team).progress == TeamProgress::InProgress)
            names.push_back(formatCodeName(team.codeName));
    }
    return names;
}

// As a word of the JSON: in quotes.
bool holdsName(const std::string& json, const std::string& name) {
    // The quotes keep a short name from matching inside a longer one: "ant" is not found in
    // "ant2".
    return json.find("\"" + name + "\"") != std::string::npos;
}

// A code name logs in as its team: the projector's answer carries none of
// a team in play, not even as the name of a finished team that shares it.
TEST(OrganiserJson, TheProjectorNamesNoTeamInPlay) {
    // angle is both in play and finished, and also stands in the damaged line's text, so it could
    // slip out in three ways. The names in play are angle, apple, arch and army; only ant and arm
    // may be shown.
    const TeamsView view = viewOf("0,0,0,1,\n"  // angle, LOVERS 1
                                  "0,1,0,-1,\n" // ant, finished
                                  "0,2,0,11,\n" // apple, FRIENDS 3
                                  "0,3,0,0,\n"  // arch, single player
                                  "0,0,0,-1,\n" // angle again, finished
                                  "0,4,0,-1,\n" // arm, finished
                                  "0,200,0,1,angle\n"
                                  "0,5,0,11,\n"); // army, FRIENDS 3
    const std::string json = projectorJson(view);
    for (const std::string& name : namesInPlay(view)) {
        EXPECT_FALSE(holdsName(json, name)) << name << " in " << json;
        // Checks the check: the same search does find each name in the organiser's answer, so its
        // absence from the projector's is no accident of spelling.
        EXPECT_TRUE(holdsName(organiserJson(view), name)) << "the organiser's view lists " << name;
    }
    // Searched without quotes, so the name may not appear even as part of a longer text.
    EXPECT_EQ(json.find("angle"), std::string::npos) << "nor a damaged line's text";
    EXPECT_NE(json.find("\"totals\":{\"teams\":8,\"inPlay\":4,\"finished\":3,\"damaged\":1}"),
              std::string::npos)
        << json;
    // "tasks" holds a count of teams for each task, with no names. FRIENDS starts at index 9, so
    // the two teams at index 11 both fall in the third place.
    EXPECT_NE(json.find("\"relationships\":[{\"relationship\":\"single player\",\"count\":1,"
                        "\"tasks\":[1]},{\"relationship\":\"LOVERS\",\"count\":1,"
                        "\"tasks\":[1,0,0,0,0,0,0,0]},{\"relationship\":\"FRIENDS\",\"count\":2,"
                        "\"tasks\":[0,0,2,0,0,0,0,0]},"),
              std::string::npos)
        << json;
    // The count still includes the finished angle, who is not listed: 3 counted and 2 named leave
    // "more" at 1.
    EXPECT_NE(json.find("\"hallOfFame\":{\"order\":\"in order\",\"count\":3,\"teams\":["
                        "{\"name\":\"ant\",\"finishedAgo\":null},"
                        "{\"name\":\"arm\",\"finishedAgo\":null}],\"more\":1}"),
              std::string::npos)
        << json;
    // The brace tells the section apart from the total of the same name, which is a plain number
    // and stays.
    EXPECT_EQ(json.find("\"damaged\":{"), std::string::npos) << "no damaged lines";
    EXPECT_EQ(json.find("\"conflicts\""), std::string::npos);
}

// A database names the projector's hall itself, leaving out the same.
TEST(OrganiserJson, ADatabasesProjectorHallIsItsOwn) {
    TeamsView view;
    view.fromDatabase = view.counted = view.finishTimesKnown = true;
    view.finishedCount = 3;
    // The names come from openHall here, as the view has no teams to look up. The second number in
    // a CodeName is written after the word when it is not 0, so {1, 2} reads ant2. With
    // finishedCount at 3, "more" is 1.
    view.openHall = {{CodeName{4, 0}, 12.5}, {CodeName{1, 2}, -1}};
    const std::string json = projectorJson(view);
    EXPECT_NE(json.find("\"hallOfFame\":{\"order\":\"latest first\",\"count\":3,\"teams\":["
                        "{\"name\":\"arm\",\"finishedAgo\":12},"
                        "{\"name\":\"ant2\",\"finishedAgo\":null}],\"more\":1}"),
              std::string::npos)
        << json;
}

// A negative word makes a move without a name. It still gets word 0, so that the code name stays a
// valid one while named says to ignore it.
MoveSeen moveOf(int32_t word, bool welcome, int32_t from, int32_t to, const char* kiosk) {
    MoveSeen move;
    move.named = word >= 0;
    move.name = CodeName{word < 0 ? 0 : word, 0};
    move.kioskName = kiosk;
    move.welcome = welcome;
    move.fromTask = from;
    move.toTask = to;
    move.secondsAgo = 61.9;
    return move;
}

// Where each left its team: a welcome, a step on, the end, a single player
// who found a partner; a team taken back has no name. The projector's have
// none at all.
TEST(OrganiserJson, TheLatestMovesWithNamesForTheOrganiserOnly) {
    TeamsView view;
    view.fromDatabase = view.counted = view.movesKnown = true;
    // The indices run through the relationships in turn: 0 is the single player, 9 the first of 8
    // FRIENDS tasks, 22 the last of 6 for FAMILY, 23 the first for STRANGERS. So 10 to 11 shows as
    // task 3 of 8. A move to -1 has no task to show and takes its relationship from the task it
    // left.
    view.moves = {moveOf(0, true, 9, 9, "hall"), moveOf(1, false, 10, 11, "door <b>"),
                  moveOf(2, false, 22, -1, "hall"), moveOf(3, false, 0, 23, "hall"),
                  moveOf(-1, false, 1, 2, "hall")};
    const std::string organiser = organiserJson(view);
    // Ends just after the fifth move's null name, which is all that this test pins of the nameless
    // move.
    const std::string moves =
        "\"moves\":[{\"name\":\"angle\",\"welcome\":true,\"finished\":false,"
        "\"relationship\":\"FRIENDS\",\"task\":1,\"of\":8,\"fromRelationship\":\"FRIENDS\","
        "\"kiosk\":\"hall\",\"ago\":61},"
        "{\"name\":\"ant\",\"welcome\":false,\"finished\":false,\"relationship\":\"FRIENDS\","
        "\"task\":3,\"of\":8,\"fromRelationship\":\"FRIENDS\","
        "\"kiosk\":\"door \\u003cb\\u003e\",\"ago\":61},"
        "{\"name\":\"apple\",\"welcome\":false,\"finished\":true,\"relationship\":\"FAMILY\","
        "\"task\":null,\"of\":6,\"fromRelationship\":\"FAMILY\",\"kiosk\":\"hall\",\"ago\":61},"
        "{\"name\":\"arch\",\"welcome\":false,\"finished\":false,"
        "\"relationship\":\"STRANGERS\",\"task\":1,\"of\":6,"
        "\"fromRelationship\":\"single player\",\"kiosk\":\"hall\",\"ago\":61},"
        "{\"name\":null,";
    EXPECT_NE(organiser.find(moves), std::string::npos) << organiser;
    const std::string projector = projectorJson(view);
    // Not even the key may appear. That works as a test because this view has no finished teams,
    // whose names the projector may show.
    EXPECT_EQ(projector.find("\"name\""), std::string::npos) << projector;
    EXPECT_NE(projector.find("\"moves\":[{\"welcome\":true,\"finished\":false,"
                             "\"relationship\":\"FRIENDS\",\"task\":1,"),
              std::string::npos)
        << projector;
    for (const char* name : {"angle", "ant", "apple", "arch"})
        EXPECT_FALSE(holdsName(projector, name)) << name;
}

TEST(OrganiserJson, ASaveFilesStoryIsWhereTheTeamStands) {
    // Three lines carry angle: one finished, one at index 12 and one at 2. The story follows the
    // first and reports the others only through "carriers".
    const TeamsView view = viewOf("0,0,0,-1,\n0,0,0,12,\n0,1,0,1,\n0,0,0,2,\n");
    TeamStory story;
    storyFromTeams(view.teams, CodeName{0, 0}, story);
    ASSERT_TRUE(story.found);
    EXPECT_EQ(story.carriers, 3u);
    EXPECT_EQ(story.team.taskIndex, -1) << "the first carrying the name, as a kiosk finds it";
    // The whole text is compared. A save file keeps no moves, so a finished team's relationship
    // cannot be known and is null, as are the task, the finishing time, the moves and the
    // conflicts.
    EXPECT_EQ(storyJson(story, false),
              "{\"name\":\"angle\",\"store\":\"save file\",\"status\":\"finished\","
              "\"relationship\":null,\"task\":null,\"of\":null,\"instruction\":null,"
              "\"question\":null,\"damagedLine\":null,\"carriers\":3,\"storyKept\":false,"
              "\"finishedAt\":null,\"moves\":null,\"conflicts\":null}");
    // The same story object is filled again, so what was found for angle must not linger. ant
    // stands at index 1, the first of the 8 LOVERS tasks, and its texts are taken from the
    // catalogue rather than repeated here.
    storyFromTeams(view.teams, CodeName{1, 0}, story);
    const std::string json = storyJson(story, false);
    EXPECT_NE(json.find("\"status\":\"in play\",\"relationship\":\"LOVERS\",\"task\":1,"
                        "\"of\":8,\"instruction\":" +
                        asJson(taskAt(1).instruction) +
                        ",\"question\":" + asJson(taskAt(1).question)),
              std::string::npos)
        << json;
    // No line carries this word, and found must go back to false although the last two calls set
    // it.
    storyFromTeams(view.teams, CodeName{7, 0}, story);
    EXPECT_FALSE(story.found);
}

// From a database: every move in order, with its kiosk and local time,
// how long after its players saw it each was written, and the conflicts in
// the report's words; a finished team's relationship from its last move.
TEST(OrganiserJson, ADatabasesStoryTellsEveryMove) {
    // The JSON gives local times, so the zone must be fixed for the expected text to hold on any
    // machine. tzset makes the C library read the changed variable.
    setenv("TZ", "UTC", 1);
    tzset();
    TeamStory story;
    story.found = true;
    story.carriers = 1;
    story.team.codeName = CodeName{4, 0};
    story.team.taskIndex = -1;
    story.storyKept = true;
    story.finishedAtKnown = true;
    story.finishedAt = 1777647000;
    // Each move ends with when it was seen and when it was written: equal for the first, 300
    // seconds apart for the second, which is "writtenLater". The last move left index 22, so the
    // finished team still shows as FAMILY with 6 tasks.
    story.moves = {{"door", true, 17, 17, 1777645000, 1777645000},
                   {"door <b>", false, 22, -1, 1777647000, 1777647300}};
    story.conflicts = {conflictAt(4, "hall", false)};
    const std::string json = storyJson(story, true);
    // Compared whole, so field order counts. The two moves are 2000 seconds apart, from 14:16:40
    // to 14:50:00. The conflicts here carry no name, as the story is about one team.
    EXPECT_EQ(json,
              "{\"name\":\"arm\",\"store\":\"database\",\"status\":\"finished\","
              "\"relationship\":\"FAMILY\",\"task\":null,\"of\":6,\"instruction\":null,"
              "\"question\":null,\"damagedLine\":null,\"carriers\":1,\"storyKept\":true,"
              "\"finishedAt\":\"2026-05-01 14:50:00\",\"moves\":["
              "{\"welcome\":true,\"finished\":false,\"relationship\":\"FAMILY\",\"task\":1,"
              "\"of\":6,\"fromRelationship\":\"FAMILY\",\"kiosk\":\"door\","
              "\"at\":\"2026-05-01 14:16:40\",\"writtenLater\":0},"
              "{\"welcome\":false,\"finished\":true,\"relationship\":\"FAMILY\",\"task\":null,"
              "\"of\":6,\"fromRelationship\":\"FAMILY\",\"kiosk\":\"door \\u003cb\\u003e\","
              "\"at\":\"2026-05-01 14:50:00\",\"writtenLater\":300}],"
              "\"conflicts\":[{\"kiosk\":\"hall\",\"text\":" +
                  asJson(conflictText(story.conflicts[0])) + "}]}");
    // The environment belongs to the whole process, so the variable is removed and read anew for
    // the tests that follow. The check above is an EXPECT, which carries on after a failure, so
    // this is still reached.
    unsetenv("TZ");
    tzset();
}

TEST(OrganiserHosts, OnlyThisMachinesNamesPassWhileOnLoopback) {
    for (const char* host : {"localhost", "localhost:8419", "LocalHost:1", "127.0.0.1",
                             "127.0.0.1:8419", "127.9.9.9:80", "[::1]", "[::1]:8419"})
        EXPECT_TRUE(isLoopbackHost(host)) << host;
    // Containing a loopback name is not enough, at the start or at the end: a web page elsewhere
    // can have its own host name resolve to this machine, and the Host header then still shows
    // that name. A port must be digits and not empty, and nothing else may follow.
    for (const char* host :
         {"", "evil.example", "evil.example:8419", "127.0.0.1.evil.example",
          "localhost.evil.example", "a.localhost", "10.0.0.1:8419", "127.0.0.1:84x",
          "127.0.0.1:", "[::1]x", "[::2]:80", "[::1", "localhost:8419:1", "0.0.0.0"})
        EXPECT_FALSE(isLoopbackHost(host)) << host;
    // A bind address has no port, so ::1 stands without brackets, unlike in a Host header.
    for (const char* bind : {"127.0.0.1", "127.0.1.1", "::1", "localhost"})
        EXPECT_TRUE(isLoopbackBind(bind)) << bind;
    for (const char* bind : {"0.0.0.0", "::", "192.168.1.2"})
        EXPECT_FALSE(isLoopbackBind(bind)) << bind;
}

} // namespace
