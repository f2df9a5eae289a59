// The page's reader: when it reads and when a request waits for a fresh read
// (a page that rested never gets an answer older than its rest), and what it
// answers while the store cannot be read (the last teams read, marked with
// the time of that read and why).
#include "organiser/organiser_snapshot.h"

#include "eventually.h"
#include "temp_dir.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>

namespace {

// Times as seconds before `now`; a negative one is "never".
struct TimesCase {
    const char* what;
    double readAgo, askedAgo, waitedAgo;
    bool answerWaits, readWanted;
};

PageClock::time_point ago(PageClock::time_point now, double secondsAgo) {
    if (secondsAgo < 0)
        return PageClock::time_point{};
    return now - std::chrono::duration_cast<PageClock::duration>(
                     std::chrono::duration<double>(secondsAgo));
}

TEST(OrganiserSnapshot, ARestedPageWaitsForAFreshRead) {
    const TimesCase cases[] = {
        {"never asked, never read", -1, -1, -1, true, false},
        {"asked a moment ago, read 1.5 s ago", 1.5, 0.2, -1, false, true},
        {"asked a moment ago, read half a second ago", 0.5, 0.2, -1, false, false},
        {"asked 9.9 s ago, read half a second ago", 0.5, 9.9, -1, false, false},
        {"asked 9.9 s ago, read 1.2 s ago", 1.2, 9.9, -1, false, true},
        {"asked 10 s ago", 9.5, 10, -1, true, false},
        // The reader went on until the page rested, so the latest read is
        // only 5 s old; the page rested 15 s, and waits all the same.
        {"asked 15 s ago, read 5 s ago", 5, 15, -1, true, false},
        {"asked an hour ago, read an hour ago", 3600, 3600, -1, true, false},
        {"a request waits, read a moment before it", 0.3, 0.1, 0.1, false, true},
        {"a request waited, read since", 0.05, 0.1, 0.1, false, false},
    };
    const auto now = PageClock::now();
    for (const TimesCase& c : cases) {
        ReadTimes times;
        times.readAt = ago(now, c.readAgo);
        times.askedAt = ago(now, c.askedAgo);
        times.waitedFrom = ago(now, c.waitedAgo);
        EXPECT_EQ(answerWaits(times, now), c.answerWaits) << c.what;
        EXPECT_EQ(readWanted(times, now), c.readWanted) << c.what;
    }
}

// "readAt":N as the answer begins.
long long readAtOf(const std::string& json) {
    const std::string key = "{\"readAt\":";
    if (json.compare(0, key.size(), key) != 0)
        return -1;
    return std::stoll(json.substr(key.size()));
}

std::string unreadableOf(const std::string& json) {
    const std::string key = "\"unreadable\":";
    const size_t at = json.find(key);
    if (at == std::string::npos)
        return "(none)";
    const size_t begin = at + key.size();
    return json.substr(begin, json.find_first_of(",}", begin) - begin);
}

TEST(OrganiserSnapshot, WhileTheStoreCannotBeReadTheLastTeamsReadStayMarked) {
    TempDir dir("tovaquill-snapshot");
    const std::filesystem::path save = dir.path / "savedat.bin";
    const std::filesystem::path away = dir.path / "away.bin";
    std::ofstream(save) << "0,0,0,1,\n0,1,0,-1,\n0,2,0,9,\n";
    PageStore store;
    store.path = save.string();
    startSnapshots(store);

    const PageAnswer first = pageAnswer(PageView::Organiser);
    ASSERT_TRUE(first.ok) << *first.json;
    const long long readAt = readAtOf(*first.json);
    EXPECT_GT(readAt, 0) << *first.json;
    EXPECT_EQ(unreadableOf(*first.json), "null");
    EXPECT_NE(first.json->find("\"totals\":{\"teams\":3,"), std::string::npos) << *first.json;
    const std::string teams = first.json->substr(first.json->find("\"totals\""));

    std::filesystem::rename(save, away);
    PageAnswer organiser, projector;
    EXPECT_TRUE(eventually([&] {
        organiser = pageAnswer(PageView::Organiser);
        return unreadableOf(*organiser.json) != "null";
    })) << "the page never heard that the save file is gone";
    projector = pageAnswer(PageView::Projector);
    for (const PageAnswer* answer : {&organiser, &projector}) {
        EXPECT_TRUE(answer->ok) << "the last teams read are still there to show";
        EXPECT_EQ(readAtOf(*answer->json), readAt) << "the time of the read that worked";
        EXPECT_NE(unreadableOf(*answer->json).find("cannot read"), std::string::npos)
            << *answer->json;
    }
    EXPECT_EQ(organiser.json->substr(organiser.json->find("\"totals\"")), teams);
    EXPECT_NE(projector.json->find("\"totals\":{\"teams\":3,"), std::string::npos);
    const StoryAnswer story = storyAnswer("angle");
    EXPECT_EQ(story.status, 503) << "a story is never told from teams read earlier";

    std::filesystem::rename(away, save);
    PageAnswer back;
    EXPECT_TRUE(eventually([&] {
        back = pageAnswer(PageView::Organiser);
        return unreadableOf(*back.json) == "null";
    })) << "the page never read the save file again";
    EXPECT_GE(readAtOf(*back.json), readAt);
    EXPECT_EQ(storyAnswer("angle").status, 200);
    stopSnapshots();
}

TEST(OrganiserSnapshot, NothingEverReadIsAnError) {
    TempDir dir("tovaquill-snapshot");
    PageStore store;
    store.path = (dir.path / "none.bin").string();
    startSnapshots(store);
    const PageAnswer answer = pageAnswer(PageView::Organiser);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.json->rfind("{\"error\":\"cannot read ", 0), 0u) << *answer.json;
    stopSnapshots();
}

} // namespace
