#include "teams/advance_journal.h"

#include "teams/durable_file.h"
#include "teams/team_list.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <unistd.h>

std::string journalPath = "teams-journal";

namespace {

// The keeper appends while the store's worker removes: one at a time,
// so a removal never writes back a journal that misses a new entry.
std::mutex journalMutex;

// Splits the file at newlines. A last line without one still counts, so a half-written end reaches
// the parser instead of vanishing. A missing file gives true and no lines, just like an empty
// journal.
bool readLines(const std::string& path, JournalContents& read, std::vector<std::string>& lines) {
    std::string text;
    FileStamp stamp;
    switch (readWholeFile(path, text, stamp, read.reason)) {
    case ReadOutcome::Missing:
        return true;
    case ReadOutcome::Unreadable:
        read.unreadable = true;
        return false;
    case ReadOutcome::Read:
        break;
    }
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return true;
}

// The caller must hold journalMutex. It is not recursive, so removeFromJournal and openJournal
// read through here and not through readJournal. The result of readLines can be dropped because
// read.unreadable already carries the failure.
JournalContents readLocked(const std::string& path) {
    JournalContents read;
    std::vector<std::string> lines;
    readLines(path, read, lines);
    for (const std::string& line : lines) {
        JournalEntry entry;
        if (parseJournalLine(line, entry))
            read.entries.push_back(entry);
        else if (!line.empty())
            read.damaged.push_back(line);
    }
    return read;
}

std::string linesOf(const std::vector<JournalEntry>& entries) {
    std::string text;
    for (const JournalEntry& entry : entries)
        text += journalLine(entry);
    return text;
}

} // namespace

bool operator==(const JournalEntry& a, const JournalEntry& b) {
    return a.kind == b.kind && a.seq == b.seq && a.event == b.event && a.kiosk == b.kiosk &&
           a.when == b.when && a.teamId == b.teamId && a.fromTask == b.fromTask &&
           a.toTask == b.toTask && a.name.wordIndex == b.name.wordIndex &&
           a.name.suffix == b.name.suffix;
}

std::string journalLine(const JournalEntry& entry) {
    const std::string name = formatCodeName(entry.name);
    const std::string numbered = std::to_string(entry.seq) + " " + entry.event + " " +
                                 (entry.kiosk.empty() ? "" : entry.kiosk + " ") +
                                 std::to_string(entry.when) + " ";
    switch (entry.kind) {
    case EntryKind::Move:
        return "move " + numbered + std::to_string(entry.fromTask) + " " +
               std::to_string(entry.toTask) + " " + name + "\n";
    case EntryKind::Welcome:
        return "welcome " + numbered + std::to_string(entry.fromTask) + " " + name + "\n";
    case EntryKind::Legacy:
        break;
    }
    return "advance " + std::to_string(entry.teamId) + " " + std::to_string(entry.fromTask) + " " +
           std::to_string(entry.toTask) + " " + name + "\n";
}

namespace {

// A database's event is its uuid; anything else the game could not have
// written.
bool isEvent(const char* text) {
    size_t length = 0;
    for (; text[length] != '\0'; ++length) {
        const char c = text[length];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == '-'))
            return false;
    }
    // The parser's buffer takes up to 71 characters, more than the 64 allowed, so an overlong
    // event is refused here and not cut down to an acceptable one.
    return length > 0 && length <= 64;
}

// A kiosk's identity: 32 hex digits, as kiosk-identity holds it.
bool isKiosk(const char* text) {
    size_t length = 0;
    for (; text[length] != '\0'; ++length) {
        const char c = text[length];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return length == 32;
}

// The name must format back to the very same text. This refuses apple02, since a number is never
// written with a leading zero.
bool nameIn(const char* text, CodeName& name) {
    return parseCodeName(text, name) && formatCodeName(name) == text;
}

} // namespace

bool parseJournalLine(const std::string& line, JournalEntry& entry) {
    JournalEntry read;
    int64_t number = 0, when = 0;
    uint64_t seq = 0;
    int from = 0, to = 0, used = 0;
    char event[72] = {};
    char kiosk[40] = {};
    char name[64] = {};
    const char* text = line.c_str();
    const auto whole = [&] { return static_cast<size_t>(used) == line.size(); };
    // Tasks: from one that exists, to one that exists or the end (-1).
    const bool kioskMove = sscanf(text, "move %" SCNu64 " %71s %39s %" SCNd64 " %d %d %63s%n", &seq,
                                  event, kiosk, &when, &from, &to, name, &used) == 7 &&
                           whole() && isKiosk(kiosk);
    const bool kioskWelcome = !kioskMove &&
                              sscanf(text, "welcome %" SCNu64 " %71s %39s %" SCNd64 " %d %63s%n",
                                     &seq, event, kiosk, &when, &from, name, &used) == 6 &&
                              whole() && isKiosk(kiosk);
    if (!kioskMove && !kioskWelcome)
        kiosk[0] = '\0'; // an older line: the kiosk whose directory holds it
    const bool move = kioskMove || (!kioskWelcome &&
                                    sscanf(text, "move %" SCNu64 " %71s %" SCNd64 " %d %d %63s%n",
                                           &seq, event, &when, &from, &to, name, &used) == 6 &&
                                    whole());
    const bool welcome =
        !move && (kioskWelcome || (sscanf(text, "welcome %" SCNu64 " %71s %" SCNd64 " %d %63s%n",
                                          &seq, event, &when, &from, name, &used) == 5 &&
                                   whole()));
    if (move) {
        read.kind = EntryKind::Move;
    } else if (welcome) {
        read.kind = EntryKind::Welcome;
        to = from;
    } else if (sscanf(text, "advance %" SCNd64 " %d %d %63s%n", &number, &from, &to, name, &used) ==
                   4 &&
               whole()) {
        read.kind = EntryKind::Legacy;
        if (number <= 0)
            return false;
    } else {
        return false;
    }
    if (read.kind != EntryKind::Legacy && (seq == 0 || !isEvent(event) || when < 0))
        return false;
    if (from < 0 || from >= kTaskCount || to < -1 || to >= kTaskCount || !nameIn(name, read.name))
        return false;
    read.seq = seq;
    read.event = read.kind == EntryKind::Legacy ? "" : event;
    read.kiosk = read.kind == EntryKind::Legacy ? "" : kiosk;
    read.when = when;
    read.teamId = number;
    read.fromTask = from;
    read.toTask = to;
    entry = read;
    return true;
}

JournalContents readJournal(const std::string& path) {
    const std::lock_guard<std::mutex> lock(journalMutex);
    return readLocked(path);
}

bool appendToJournal(const std::string& path, const JournalEntry& entry, std::string& reason) {
    const std::lock_guard<std::mutex> lock(journalMutex);
    return appendDurably(path, journalLine(entry), reason);
}

bool removeFromJournal(const std::string& path, const std::vector<JournalEntry>& done,
                       std::string& reason) {
    const std::lock_guard<std::mutex> lock(journalMutex);
    JournalContents read = readLocked(path);
    // This must come before the comparison below: an unreadable journal has no entries, so it
    // would look like one with nothing to remove and report success.
    if (read.unreadable) {
        reason = read.reason;
        return false;
    }
    std::vector<JournalEntry> kept;
    for (const JournalEntry& other : read.entries) {
        if (std::find(done.begin(), done.end(), other) == done.end())
            kept.push_back(other);
    }
    // Nothing matched and nothing is damaged, so the file is left untouched. A missing journal
    // ends here too.
    if (kept.size() == read.entries.size() && read.damaged.empty())
        return true;
    // Emptied, it needs no flush: a power cut can only bring back entries
    // already applied, which change nothing when replayed. The worker answers
    // players sooner without two flushes per move.
    if (kept.empty() && read.damaged.empty()) {
        if (truncate(path.c_str(), 0) == 0)
            return true;
        reason = strerror(errno);
        return false;
    }
    // Entries keep their order, and damaged lines follow them. With entries A and B, damaged line
    // X and A done, the file becomes B, X.
    std::string text = linesOf(kept);
    for (const std::string& line : read.damaged)
        text += line + "\n";
    FileStamp stamp;
    return replaceFile(path, text, stamp, reason);
}

std::vector<JournalEntry> openJournal(const std::string& path) {
    const std::lock_guard<std::mutex> lock(journalMutex);
    JournalContents read = readLocked(path);
    if (read.unreadable) {
        fprintf(stderr,
                "tovaquill: cannot read the journal %s (%s); its moves wait until it can be\n",
                path.c_str(), read.reason.c_str());
        fflush(stderr);
        return {};
    }
    if (read.damaged.empty())
        return read.entries;
    std::string aside;
    for (const std::string& line : read.damaged)
        aside += line + "\n";
    std::string reason;
    FileStamp stamp;
    const std::string asidePath = path + ".damaged";
    // The order matters: the lines are on disk in the other file before the journal loses them. A
    // stop between the two steps leaves them in both files, not in neither.
    if (appendDurably(asidePath, aside, reason) &&
        replaceFile(path, linesOf(read.entries), stamp, reason))
        fprintf(stderr,
                "tovaquill: %zu damaged line(s) of the journal %s moved to %s; the other "
                "entries are written as usual\n",
                read.damaged.size(), path.c_str(), asidePath.c_str());
    else
        fprintf(stderr,
                "tovaquill: the journal %s has %zu damaged line(s) that cannot be moved aside "
                "(%s); they are left where they are\n",
                path.c_str(), read.damaged.size(), reason.c_str());
    fflush(stderr);
    return read.entries;
}
