#include "app/organiser_snapshot.h"

#include "app/organiser_json.h"
#include "teams/durable_file.h"
#include "teams/postgres_store.h"
#include "teams/save_file.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// A new read starts this long after the last one while pages ask; the page
// polls every 2 s, so a change shows within about 4 s.
constexpr auto kReadEvery = std::chrono::seconds(1);
// Asked nothing for this long, the reader rests; an answer this old is not
// handed out.
constexpr auto kRestAfter = std::chrono::seconds(10);

std::mutex loaderLock; // the save file's loader fills the process's one allTeams

struct Snapshots {
    std::mutex mutex;
    std::condition_variable wake; // the reader: asked, or stop
    std::condition_variable read; // requests: a new answer
    PageStore store;
    PageAnswer latest;
    Clock::time_point readAt{};
    Clock::time_point askedAt{};
    bool stopping = false;
    std::thread reader;
};
Snapshots snapshots;

bool wanted(const Snapshots& s, Clock::time_point now) {
    return now - s.askedAt < kRestAfter && now - s.readAt >= kReadEvery;
}

void readLoop() {
    std::unique_lock<std::mutex> lock(snapshots.mutex);
    while (!snapshots.stopping) {
        const auto now = Clock::now();
        if (!wanted(snapshots, now)) {
            snapshots.wake.wait_for(lock, kReadEvery);
            continue;
        }
        lock.unlock();
        PageAnswer answer;
        TeamsView view;
        std::string failure;
        answer.ok = readPageView(snapshots.store, view, failure);
        if (answer.ok) {
            answer.json = organiserJson(view);
        } else {
            answer.json = "{\"error\":";
            appendJsonString(answer.json, failure);
            answer.json += '}';
        }
        lock.lock();
        snapshots.latest = std::move(answer);
        snapshots.readAt = now;
        snapshots.read.notify_all();
    }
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

void startSnapshots(const PageStore& store) {
    snapshots.store = store;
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

PageAnswer pageAnswer() {
    std::unique_lock<std::mutex> lock(snapshots.mutex);
    const auto now = Clock::now();
    snapshots.askedAt = now;
    if (now - snapshots.readAt < kRestAfter)
        return snapshots.latest;
    // Nobody asked for a while: this answer waits for a read that began after it.
    snapshots.wake.notify_all();
    snapshots.read.wait(lock, [now] { return snapshots.stopping || snapshots.readAt >= now; });
    return snapshots.latest;
}
