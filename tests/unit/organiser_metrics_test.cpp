// The page's /metrics: label values escaped and kept UTF-8, the teams
// counted per relationship and place, kiosks' ages carried forward from the
// read, what is unknown left out, no team's name anywhere, every sample in a
// family with its HELP and TYPE, the counters' cells, and the read state
// through a real reader on a save file that goes away and comes back.
#include "organiser/organiser_metrics.h"
#include "organiser/organiser_snapshot.h"

#include "eventually.h"
#include "teams/code_words.h"
#include "teams/save_file.h"
#include "temp_dir.h"

#include <cctype>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

bool hasLine(const std::string& text, const std::string& line) {
    for (const std::string& each : linesOf(text)) {
        if (each == line)
            return true;
    }
    return false;
}

bool hasFamily(const std::string& text, const std::string& name) {
    return hasLine(text, "# TYPE " + name + " gauge") ||
           hasLine(text, "# TYPE " + name + " counter");
}

std::string labelValue(std::string_view bytes) {
    std::string out;
    appendLabelValue(out, bytes);
    return out;
}

TeamsView viewOf(const std::string& saveText) {
    TeamsView view;
    loadTeamsFromText(saveText);
    view.teams = allTeams;
    return view;
}

// Friends, lovers, a single player, two finished, a damaged line.
const char* const kSave = "0,0,0,9,\n0,1,0,10,\n0,2,0,1,\n0,3,0,0,\n0,4,0,-1,\n0,5,0,-1,\n"
                          "0,200,0,1,\n";

TEST(OrganiserMetrics, LabelValuesAreEscapedAndStayUtf8) {
    struct Case {
        const char* what;
        std::string bytes;
        const char* label;
    } const cases[] = {
        {"plain", "Hall A", "\"Hall A\""},
        {"quote", "the \"big\" one", "\"the \\\"big\\\" one\""},
        {"backslash", "a\\b", "\"a\\\\b\""},
        {"line feed", "one\ntwo", "\"one\\ntwo\""},
        {"valid UTF-8 kept", "caf\xc3\xa9 \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xf0\x9f\x98\x80\""},
        {"a lone byte", "a\xff", "\"a\xef\xbf\xbd\""},
        {"a cut sequence", "\xe2\x82", "\"\xef\xbf\xbd\xef\xbf\xbd\""},
        {"overlong", "\xc0\xa2", "\"\xef\xbf\xbd\xef\xbf\xbd\""},
        {"surrogate", "\xed\xa0\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},
        {"above U+10FFFF", "\xf4\x90\x80\x80",
         "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},
        {"empty", "", "\"\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(labelValue(c.bytes), c.label);
    }
}

TEST(OrganiserMetrics, ASaveFileCountsItsTeamsAndKnowsNoKiosks) {
    const TeamsView view = viewOf(kSave);
    MetricsInput input;
    input.view = &view;
    input.secondsSinceRead = 0.25;
    const std::string text = metricsText(input);
    for (const char* line : {
             "tovaquill_page_read_failing 0",
             "tovaquill_page_seconds_since_good_read 0.250",
             "tovaquill_teams{relationship=\"FRIENDS\",state=\"in_play\"} 2",
             "tovaquill_teams{relationship=\"LOVERS\",state=\"in_play\"} 1",
             "tovaquill_teams{relationship=\"FAMILY\",state=\"in_play\"} 0",
             "tovaquill_teams{relationship=\"STRANGERS\",state=\"in_play\"} 0",
             "tovaquill_teams{state=\"finding_partner\"} 1",
             "tovaquill_teams{state=\"finished\"} 2",
             "tovaquill_teams{state=\"damaged\"} 1",
         })
        EXPECT_TRUE(hasLine(text, line)) << line << "\n" << text;
    for (const char* family : {"tovaquill_conflicts", "tovaquill_kiosk_seconds_since_heard",
                               "tovaquill_kiosk_seconds_since_merge"})
        EXPECT_FALSE(hasFamily(text, family)) << family << ": a save file keeps none";
}

TeamsView databaseView() {
    TeamsView view;
    view.fromDatabase = view.counted = true;
    view.inPlayCount[kPartnerChain] = 4;
    view.inPlayCount[kFamilyChain] = 7;
    view.finishedCount = 12;
    view.kiosksKnown = true;
    KioskHeard hall;
    hall.id = "k-1";
    hall.name = "Hall \"A\"";
    hall.secondsAgo = 3;
    hall.merged = true;
    hall.mergedSecondsAgo = 100;
    hall.mergedWelcomes = 5;
    hall.mergedMoves = 6;
    hall.mergedConflicts = 2;
    hall.mergedTaken = 1;
    hall.mergedAside = 3;
    KioskHeard door;
    door.id = "k-2";
    door.name = "entrance";
    door.secondsAgo = 200;
    view.kiosks = {hall, door};
    view.conflicts.known = true;
    view.conflicts.count = 9;
    return view;
}

TEST(OrganiserMetrics, ADatabaseViewGivesKiosksMergesAndConflicts) {
    const TeamsView view = databaseView();
    MetricsInput input;
    input.view = &view;
    input.secondsSinceRead = 10;
    const std::string text = metricsText(input);
    const std::string hall = "kiosk=\"k-1\",name=\"Hall \\\"A\\\"\"";
    for (const std::string& line : {
             std::string("tovaquill_teams{state=\"finding_partner\"} 4"),
             std::string("tovaquill_teams{relationship=\"FAMILY\",state=\"in_play\"} 7"),
             std::string("tovaquill_teams{state=\"finished\"} 12"),
             std::string("tovaquill_conflicts 9"),
             // The read's ages, and the time since that read.
             "tovaquill_kiosk_seconds_since_heard{" + hall + "} 13.000",
             std::string(
                 "tovaquill_kiosk_seconds_since_heard{kiosk=\"k-2\",name=\"entrance\"} 210.000"),
             "tovaquill_kiosk_seconds_since_merge{" + hall + "} 110.000",
             "tovaquill_kiosk_last_merge_entries{" + hall + ",entries=\"welcomes\"} 5",
             "tovaquill_kiosk_last_merge_entries{" + hall + ",entries=\"moves\"} 6",
             "tovaquill_kiosk_last_merge_entries{" + hall + ",entries=\"conflicts\"} 2",
             "tovaquill_kiosk_last_merge_entries{" + hall + ",entries=\"names_taken\"} 1",
             "tovaquill_kiosk_last_merge_entries{" + hall + ",entries=\"set_aside\"} 3",
         })
        EXPECT_TRUE(hasLine(text, line)) << line << "\n" << text;
    EXPECT_EQ(text.find("kiosk=\"k-2\",name=\"entrance\",entries="), std::string::npos)
        << "a kiosk that never merged has no merge";
    EXPECT_EQ(text.find("tovaquill_kiosk_seconds_since_merge{kiosk=\"k-2\""), std::string::npos);
}

TEST(OrganiserMetrics, NothingReadYetSaysSoAndCountsNoTeams) {
    MetricsInput input;
    input.readFailing = true;
    const std::string text = metricsText(input);
    EXPECT_TRUE(hasLine(text, "tovaquill_page_read_failing 1")) << text;
    for (const char* family : {"tovaquill_page_seconds_since_good_read", "tovaquill_teams"})
        EXPECT_FALSE(hasFamily(text, family)) << family;
    EXPECT_TRUE(hasFamily(text, "tovaquill_page_requests_total"));
}

// Every line a HELP, a TYPE or a sample of the family just declared, each
// family once, and each sample's name and labels once.
TEST(OrganiserMetrics, EverySampleBelongsToADeclaredFamily) {
    const TeamsView file = viewOf(kSave);
    const TeamsView database = databaseView();
    const std::regex help("# HELP (tovaquill_[a-z_]+) [^\\n]+");
    const std::regex type("# TYPE (tovaquill_[a-z_]+) (gauge|counter)");
    const std::regex sample("(tovaquill_[a-z_]+)(\\{[^}]*\\})? -?[0-9]+(\\.[0-9]+)?");
    for (const TeamsView* view : {&file, &database}) {
        MetricsInput input;
        input.view = view;
        const std::string text = metricsText(input);
        std::set<std::string> families, series;
        std::string helped, typed;
        for (const std::string& line : linesOf(text)) {
            std::smatch match;
            if (std::regex_match(line, match, help)) {
                helped = match[1];
                EXPECT_TRUE(families.insert(helped).second) << "twice: " << line;
            } else if (std::regex_match(line, match, type)) {
                typed = match[1];
                EXPECT_EQ(typed, helped) << line;
                if (match[2] == "counter") {
                    EXPECT_EQ(typed.substr(typed.size() - 6), "_total") << line;
                }
            } else if (std::regex_match(line, match, sample)) {
                EXPECT_EQ(match[1], typed) << line;
                EXPECT_TRUE(series.insert(line.substr(0, line.rfind(' '))).second)
                    << "twice: " << line;
            } else {
                ADD_FAILURE() << "not a metrics line: " << line;
            }
        }
    }
}

// Not even as a part of a metric's or label's name: whoever greps the text
// for a team's name finds none.
TEST(OrganiserMetrics, NoCodeWordAppears) {
    std::string save;
    for (int i = 0; i < 60; ++i)
        save += "0," + std::to_string(i) + ",0," + std::to_string(i % 30 - 1) + ",\n";
    const TeamsView file = viewOf(save);
    const TeamsView database = databaseView();
    for (const TeamsView* view : {&file, &database}) {
        MetricsInput input;
        input.view = view;
        // As a kiosk takes typed capitals.
        std::string text = metricsText(input);
        for (char& c : text)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        std::set<std::string> tokens;
        const std::regex word("[a-z]+");
        for (auto it = std::sregex_iterator(text.begin(), text.end(), word);
             it != std::sregex_iterator(); ++it)
            tokens.insert(it->str());
        for (const std::string& codeWord : builtInCodeWords())
            EXPECT_EQ(tokens.count(codeWord), 0u) << codeWord << " in\n" << text;
    }
}

TEST(OrganiserMetrics, RequestsCountInTheirRouteAndStatusClass) {
    struct Case {
        const char* path;
        PageRoute route;
    } const routes[] = {
        {"/", PageRoute::Files},
        {"/page.js", PageRoute::Files},
        {"/projector", PageRoute::Files},
        {"/teams.json", PageRoute::TeamsJson},
        {"/projector.json", PageRoute::ProjectorJson},
        {"/story.json", PageRoute::StoryJson},
        {"/teams.csv", PageRoute::TeamsCsv},
        {"/metrics", PageRoute::Metrics},
        {"/metrics/", PageRoute::Other},
        {"/no-such-page", PageRoute::Other},
    };
    for (const Case& c : routes)
        EXPECT_EQ(pageRouteOf(c.path), c.route) << c.path;

    struct Counted {
        const char* path;
        int status;
        int route, statusClass; // -1: counted nowhere
    } const counted[] = {
        {"/teams.json", 200, 1, 0}, {"/teams.json", 503, 1, 3}, {"/", 303, 0, 1},
        {"/metrics", 403, 5, 2},    {"/nowhere", 404, 6, 2},    {"/", 101, -1, -1},
        {"/", 600, -1, -1},
    };
    for (const Counted& c : counted) {
        const PageCounts before = pageCounts();
        countRequest(c.path, c.status);
        const PageCounts after = pageCounts();
        for (int route = 0; route < kPageRouteCount; ++route) {
            for (int status = 0; status < kStatusClassCount; ++status) {
                const uint64_t grew =
                    after.requests[route][status] - before.requests[route][status];
                EXPECT_EQ(grew, route == c.route && status == c.statusClass ? 1u : 0u)
                    << c.path << " " << c.status << " in " << route << "," << status;
            }
        }
    }
}

TEST(OrganiserMetrics, RefusalsCountByWhy) {
    struct Case {
        int status;
        const char* reason;
    } const cases[] = {
        {414, "url_too_long"},    {431, "headers_too_large"}, {413, "body_too_large"},
        {411, "length_required"}, {400, "bad_request"},       {0, "too_many_open"},
    };
    for (const Case& c : cases) {
        const std::string series =
            std::string("tovaquill_page_refused_connections_total{reason=\"") + c.reason + "\"} ";
        MetricsInput input;
        input.counts = pageCounts();
        const std::string before = metricsText(input);
        if (c.status == 0)
            countRefusal(Refusal::TooManyOpen);
        else
            countRefusedStatus(c.status);
        input.counts = pageCounts();
        const std::string after = metricsText(input);
        for (const Case& other : cases) {
            const std::string name = std::string("{reason=\"") + other.reason + "\"} ";
            const auto valueOf = [&name](const std::string& text) {
                const size_t at = text.find(name);
                return at == std::string::npos ? -1 : std::stoll(text.substr(at + name.size()));
            };
            EXPECT_EQ(valueOf(after) - valueOf(before), &other == &c ? 1 : 0)
                << c.status << " counted as " << other.reason;
        }
    }
}

TEST(OrganiserMetrics, TheReadStateFollowsTheStore) {
    TempDir dir("tovaquill-metrics");
    const std::filesystem::path save = dir.path / "savedat.bin";
    const std::filesystem::path away = dir.path / "away.bin";
    std::ofstream(save) << kSave;
    PageStore store;
    store.path = save.string();
    startSnapshots(store);
    const std::string friends = "tovaquill_teams{relationship=\"FRIENDS\",state=\"in_play\"} 2";

    const std::string first = metricsAnswer();
    EXPECT_TRUE(hasLine(first, "tovaquill_page_read_failing 0")) << first;
    EXPECT_TRUE(hasLine(first, friends)) << first;

    std::filesystem::rename(save, away);
    std::string failing;
    EXPECT_TRUE(eventually([&] {
        failing = metricsAnswer();
        return hasLine(failing, "tovaquill_page_read_failing 1");
    })) << "the metrics never heard that the save file is gone";
    EXPECT_TRUE(hasLine(failing, friends)) << "the last good read's teams: " << failing;
    EXPECT_TRUE(hasFamily(failing, "tovaquill_page_seconds_since_good_read"));

    std::filesystem::rename(away, save);
    EXPECT_TRUE(eventually([&] {
        return hasLine(metricsAnswer(), "tovaquill_page_read_failing 0");
    })) << "the page never read the save file again";
    stopSnapshots();
}

} // namespace
