#include "organiser/organiser_snapshot.h"

#include "organiser/organiser_json.h"
#include "tasks/team_report.h"
#include "tasks/team_story.h"
#include "teams/durable_file.h"
#include "teams/postgres_store.h"
#include "teams/save_file.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <semaphore>
#include <thread>

namespace {

using Clock = PageClock;

// A CSV younger than this is handed out again: every team of a database
// crosses the network for it.
constexpr auto kCsvFresh = std::chrono::seconds(5);
// Stories read from a database at once; each takes a connection of its own.
constexpr int kStoryReaders = 2;
// Longer typed text is no code name.
constexpr size_t kLongestTypedName = 64;

std::mutex loaderLock; // the save file's loader fills the process's one allTeams

struct Snapshot {
    bool ok = false; // teams to show: this read's, or the last ones read
    std::shared_ptr<const std::string> organiser;
    std::shared_ptr<const std::string> projector;
    // A save file's every team, for stories, when this read worked; a
    // database's view holds only what the page lists.
    std::shared_ptr<const TeamsView> view;
    ViewAnswer good; // the last good read's view, whatever the store
};

// The last read that worked: the views' JSON as organiserJson and
// projectorJson make it, and when it was read.
struct GoodRead {
    std::shared_ptr<const std::string> organiser;
    std::shared_ptr<const std::string> projector;
    long long readAtMs = 0; // since 1970
    std::shared_ptr<const TeamsView> view;
    Clock::time_point readAt{};
};

struct Snapshots {
    std::mutex mutex;
    std::condition_variable wake; // the reader: asked, or stop
    std::condition_variable read; // requests: a new answer
    PageStore store;
    Snapshot latest;
    GoodRead good; // the reader's alone
    ReadTimes times;
    bool stopping = false;
    std::thread reader;
};
Snapshots snapshots;

struct CsvCache {
    std::mutex mutex; // held while one request reads: the others wait for its answer
    bool ok = false;
    std::shared_ptr<const std::string> text;
    Clock::time_point readAt{};
};
CsvCache csvCache;

std::counting_semaphore<kStoryReaders> storyReaders(kStoryReaders);

std::string errorJson(const std::string& why) {
    std::string json = "{\"error\":";
    appendJsonString(json, why);
    return json + "}";
}

// A view's JSON with when its teams were read, and why the store cannot be
// read now (`unreadable`, or none).
std::shared_ptr<const std::string> stamped(const std::string& json, long long readAtMs,
                                           const std::string* unreadable) {
    std::string out = "{\"readAt\":" + std::to_string(readAtMs) + ",\"unreadable\":";
    if (unreadable == nullptr)
        out += "null";
    else
        appendJsonString(out, *unreadable);
    out += ',';
    out.append(json, 1); // past its own {
    return std::make_shared<const std::string>(std::move(out));
}

long long millisecondsNow() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Reads the store; when it cannot be read, the answer is the last good one,
// marked, as long as there is one.
Snapshot takeSnapshot(const PageStore& store, GoodRead& good) {
    Snapshot snapshot;
    auto view = std::make_shared<TeamsView>();
    std::string failure;
    const long long readAtMs = millisecondsNow();
    const auto readAt = Clock::now();
    if (!readPageView(store, *view, failure)) {
        snapshot.good = {good.view, good.readAt, true};
        if (!good.organiser) {
            snapshot.organiser = std::make_shared<const std::string>(errorJson(failure));
            snapshot.projector = snapshot.organiser;
            return snapshot;
        }
        snapshot.ok = true;
        snapshot.organiser = stamped(*good.organiser, good.readAtMs, &failure);
        snapshot.projector = stamped(*good.projector, good.readAtMs, &failure);
        return snapshot;
    }
    good.organiser = std::make_shared<const std::string>(organiserJson(*view));
    good.projector = std::make_shared<const std::string>(projectorJson(*view));
    good.readAtMs = readAtMs;
    good.view = view;
    good.readAt = readAt;
    snapshot.good = {good.view, readAt, false};
    snapshot.ok = true;
    snapshot.organiser = stamped(*good.organiser, readAtMs, nullptr);
    snapshot.projector = stamped(*good.projector, readAtMs, nullptr);
    if (!store.database)
        snapshot.view = std::move(view);
    return snapshot;
}

void readLoop() {
    std::unique_lock<std::mutex> lock(snapshots.mutex);
    while (!snapshots.stopping) {
        const auto now = Clock::now();
        if (!readWanted(snapshots.times, now)) {
            snapshots.wake.wait_for(lock, kReadEvery);
            continue;
        }
        lock.unlock();
        Snapshot snapshot = takeSnapshot(snapshots.store, snapshots.good);
        lock.lock();
        snapshots.latest = std::move(snapshot);
        snapshots.times.readAt = now;
        snapshots.read.notify_all();
    }
}

// The latest snapshot, waiting for a fresh read when nobody asked for a while.
Snapshot freshSnapshot() {
    std::unique_lock<std::mutex> lock(snapshots.mutex);
    const auto now = Clock::now();
    const bool waits = answerWaits(snapshots.times, now);
    snapshots.times.askedAt = now;
    if (!waits)
        return snapshots.latest;
    // Nobody asked for a while: this answer waits for a read that began after it.
    snapshots.times.waitedFrom = std::max(snapshots.times.waitedFrom, now);
    snapshots.wake.notify_all();
    snapshots.read.wait(lock,
                        [now] { return snapshots.stopping || snapshots.times.readAt >= now; });
    return snapshots.latest;
}

// As a player would type it at a kiosk: without spaces around, in lower case.
std::string typedName(const std::string& typed) {
    size_t begin = 0, end = typed.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(typed[begin])))
        ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(typed[end - 1])))
        --end;
    std::string name = typed.substr(begin, end - begin);
    for (char& c : name)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return name;
}

} // namespace

bool readPageView(const PageStore& store, TeamsView& view, std::string& failure) {
    if (store.database)
        return readTeamsView(store.conninfo.c_str(), kPageListLength, view, failure);
    std::string reason;
    const std::lock_guard<std::mutex> lock(loaderLock);
    if (readTeamsFile(store.path, reason) != ReadOutcome::Read) {
        failure = "cannot read " + store.path + ": " + reason;
        return false;
    }
    view = TeamsView{};
    view.teams = allTeams;
    return true;
}

bool readWanted(const ReadTimes& times, PageClock::time_point now) {
    const bool waited =
        times.waitedFrom != PageClock::time_point{} && times.waitedFrom > times.readAt;
    return waited || (now - times.askedAt < kRestAfter && now - times.readAt >= kReadEvery);
}

bool answerWaits(const ReadTimes& times, PageClock::time_point now) {
    return times.askedAt == PageClock::time_point{} || now - times.askedAt >= kRestAfter;
}

void startSnapshots(const PageStore& store) {
    snapshots.store = store;
    snapshots.latest = Snapshot{};
    snapshots.good = GoodRead{};
    snapshots.times = ReadTimes{};
    snapshots.stopping = false;
    snapshots.reader = std::thread(readLoop);
}

void stopSnapshots() {
    {
        const std::lock_guard<std::mutex> lock(snapshots.mutex);
        snapshots.stopping = true;
        snapshots.wake.notify_all();
        snapshots.read.notify_all();
    }
    if (snapshots.reader.joinable())
        snapshots.reader.join();
}

PageAnswer pageAnswer(PageView view) {
    const Snapshot snapshot = freshSnapshot();
    PageAnswer answer;
    answer.ok = snapshot.ok;
    answer.json = view == PageView::Projector ? snapshot.projector : snapshot.organiser;
    if (!answer.json)
        answer.json = std::make_shared<const std::string>(errorJson("the page is stopping"));
    return answer;
}

ViewAnswer viewAnswer() {
    return freshSnapshot().good;
}

CsvAnswer csvAnswer() {
    const std::lock_guard<std::mutex> lock(csvCache.mutex);
    const auto now = Clock::now();
    if (csvCache.ok && now - csvCache.readAt < kCsvFresh)
        return {true, csvCache.text};
    // Every team, as --csv has them: the page's view of a database holds only the first.
    TeamsView view;
    std::string failure;
    bool ok = false;
    if (snapshots.store.database)
        ok = readTeamsFromDatabase(snapshots.store.conninfo.c_str(), view.teams, failure);
    else
        ok = readPageView(snapshots.store, view, failure);
    if (!ok)
        return {false,
                std::make_shared<const std::string>("cannot read the teams: " + failure + "\n")};
    csvCache.ok = true;
    csvCache.text = std::make_shared<const std::string>(teamReportCsv(view.teams));
    csvCache.readAt = now;
    return {true, csvCache.text};
}

StoryAnswer storyAnswer(const std::string& typed) {
    const std::string text = typedName(typed);
    CodeName name;
    if (text.size() > kLongestTypedName || !parseCodeName(text, name)) {
        std::string said = "\"";
        said.append(text, 0, kLongestTypedName).append("\" is no code name");
        return {404, errorJson(said)};
    }
    TeamStory story;
    std::string failure;
    if (snapshots.store.database) {
        storyReaders.acquire();
        const bool read = readTeamStory(snapshots.store.conninfo.c_str(), name, story, failure);
        storyReaders.release();
        if (!read)
            return {503, errorJson(failure)};
    } else {
        const Snapshot snapshot = freshSnapshot();
        if (!snapshot.ok || !snapshot.view)
            return {503, errorJson("the save file cannot be read right now")};
        storyFromTeams(snapshot.view->teams, name, story);
    }
    if (!story.found)
        return {404, errorJson("no team is called " + formatCodeName(name))};
    return {200, storyJson(story, snapshots.store.database)};
}
