// The copy of the teams on the disk, for a kiosk that starts in an outage,
// written by a thread of its own: its text is made a few thousand teams at
// a time under the store's mutex, and written with the mutex let go. So at
// a million teams neither the frame thread nor the keeper, which puts the
// players' moves on the disk, waits for all of them.
#include "teams/store_desk.h"

#include "teams/durable_file.h"

#include <algorithm>

namespace {

// Teams put into the text between two looks at the mutex: well under a
// millisecond's work.
constexpr size_t kCopyChunk = 4096;

bool before(const CopiedTeam& team, int64_t id) {
    return team.id < id;
}

// Under the mutex (held by `lock`), let go between chunks and while the
// disk works. The header's mark is the one at the start: rows changed while
// the text is made may be newer than it, never older, and a start from the
// file reads again from the mark.
void writeCopy(Desk& desk, std::unique_lock<std::mutex>& lock) {
    desk.copyDirty = false;
    std::string text = copyHeader(desk.copy);
    text.reserve(text.size() + desk.copy.teams.size() * 20);
    int64_t after = 0; // by id, as rows may be inserted or taken out between chunks
    for (;;) {
        const std::vector<CopiedTeam>& teams = desk.copy.teams;
        auto at = std::lower_bound(teams.begin(), teams.end(), after + 1, before);
        for (size_t n = 0; n < kCopyChunk && at != teams.end(); ++n, ++at) {
            appendCopyLine(text, *at);
            after = at->id;
        }
        if (at == teams.end())
            break;
        lock.unlock();
        lock.lock();
    }
    lock.unlock();
    std::string reason;
    FileStamp stamp;
    if (!replaceFile(desk.files.copy, text, stamp, reason))
        storeSay("cannot write the copy of the teams to " + desk.files.copy + " (" + reason +
                 "); a restart in an outage starts from an older one");
    lock.lock();
}

} // namespace

void runCopyWriter(const std::shared_ptr<Desk>& shared) {
    Desk& desk = *shared;
    std::unique_lock<std::mutex> lock(desk.mutex);
    auto lastSave = StoreClock::now() - kCopySaveEvery;
    for (;;) {
        const bool dirty = desk.copyDirty && desk.copy.known;
        if (dirty && (desk.copyWriterStopping || StoreClock::now() >= lastSave + kCopySaveEvery)) {
            writeCopy(desk, lock); // at the end too: the next start may be in an outage
            lastSave = StoreClock::now();
            continue;
        }
        if (desk.copyWriterStopping)
            return;
        if (dirty)
            desk.copyDue.wait_until(lock, lastSave + kCopySaveEvery);
        else
            desk.copyDue.wait(lock);
    }
}
