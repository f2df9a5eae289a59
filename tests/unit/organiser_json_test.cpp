// The organiser's page's data: team texts that cannot become markup, counts
// with only the first teams listed, and which Host names mean this machine.
#include "app/organiser_json.h"
#include "app/organiser_page.h"

#include "tasks/task_catalogue.h"
#include "tasks/team_report.h"
#include "teams/save_file.h"

#include <gtest/gtest.h>
#include <string>

namespace {

std::string asJson(std::string_view bytes) {
    std::string out;
    appendJsonString(out, bytes);
    return out;
}

TEST(OrganiserJson, TeamTextsBecomeDataOnly) {
    struct Case {
        const char* what;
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

TeamsView viewOf(const std::string& saveText) {
    TeamsView view;
    loadTeamsFromText(saveText);
    view.teams = allTeams;
    return view;
}

TEST(OrganiserJson, CountsEveryTeamAndListsOnlyTheFirst) {
    std::string save;
    for (int i = 0; i < 7; ++i)
        save += "0," + std::to_string(i) + ",0,9,\n"; // FRIENDS
    save += "0,7,0,-1,\n0,8,0,-1,\n0,9,0,-1,\n0,200,0,1,\n0,300,0,1,\n0,10,0,0,\n";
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
    EXPECT_NE(json.find("\"damaged\":{\"count\":2,\"lines\":[{\"line\":11,\"text\":\"0,200,0,1,\"},"
                        "{\"line\":12,\"text\":\"0,300,0,1,\"}],\"more\":0}"),
              std::string::npos)
        << json;
    EXPECT_NE(json.find("\"kiosks\":null,\"conflicts\":null}"), std::string::npos) << json;
}

TEST(OrganiserJson, ADatabaseListsTheLatestFinishedFirstAndMarksSilentKiosks) {
    TeamsView view = viewOf("0,0,0,-1,\n0,1,0,-1,\n0,2,0,-1,\n");
    view.fromDatabase = view.finishTimesKnown = view.kiosksKnown = true;
    view.latestFinished = {{2, 4.7}, {0, 3600}, {1, -1}};
    KioskHeard door, hall;
    door.id = "0123456789abcdef0123456789abcdef", door.name = "door", door.secondsAgo = 31;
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
         "\"merged\":{\"welcomes\":3,\"moves\":12,\"conflicts\":1,\"ago\":300}}]"},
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
    view.conflicts.count = 5;
    view.conflicts.conflicts = {conflictAt(2, "hall <b>A</b>", false), conflictAt(0, "door", true),
                                conflictAt(1, "door", false)};
    const std::string json = organiserJson(view, 2);
    const std::string expected = "\"conflicts\":{\"count\":5,\"lines\":[{\"name\":\"apple\","
                                 "\"kiosk\":\"hall \\u003cb\\u003eA\\u003c/b\\u003e\",\"text\":" +
                                 asJson(conflictText(view.conflicts.conflicts[0])) +
                                 "},{\"name\":\"angle\",\"kiosk\":\"door\",\"text\":" +
                                 asJson(conflictText(view.conflicts.conflicts[1])) +
                                 "}],\"more\":3}";
    EXPECT_NE(json.find(expected), std::string::npos) << json << "\n" << expected;
    EXPECT_NE(json.find("but the name was taken"), std::string::npos);

    view.conflicts = ConflictList{};
    view.conflicts.known = true;
    EXPECT_NE(organiserJson(view).find("\"conflicts\":{\"count\":0,\"lines\":[],\"more\":0}"),
              std::string::npos)
        << "tables that keep conflicts, none yet";
}

TEST(OrganiserHosts, OnlyThisMachinesNamesPassWhileOnLoopback) {
    for (const char* host : {"localhost", "localhost:8419", "LocalHost:1", "127.0.0.1",
                             "127.0.0.1:8419", "127.9.9.9:80", "[::1]", "[::1]:8419"})
        EXPECT_TRUE(isLoopbackHost(host)) << host;
    for (const char* host :
         {"", "evil.example", "evil.example:8419", "127.0.0.1.evil.example",
          "localhost.evil.example", "a.localhost", "10.0.0.1:8419", "127.0.0.1:84x",
          "127.0.0.1:", "[::1]x", "[::2]:80", "[::1", "localhost:8419:1", "0.0.0.0"})
        EXPECT_FALSE(isLoopbackHost(host)) << host;
    for (const char* bind : {"127.0.0.1", "127.0.1.1", "::1", "localhost"})
        EXPECT_TRUE(isLoopbackBind(bind)) << bind;
    for (const char* bind : {"0.0.0.0", "::", "192.168.1.2"})
        EXPECT_FALSE(isLoopbackBind(bind)) << bind;
}

} // namespace
