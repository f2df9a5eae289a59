#include "organiser/journal_listing.h"

#include "organiser/tool_cli.h"
#include "tasks/team_report.h"
#include "teams/durable_file.h"
#include "teams/kiosk_identity.h"
#include "teams/team_copy.h"

#include <cstdio>
#include <filesystem>

namespace {

// Beside the journal, the kiosk's identity and the event its copy is of.
struct KioskDirectory {
    std::string kiosk;
    std::string event;
};

std::string readBeside(const std::string& journal, const std::string& name) {
    std::string text, reason;
    FileStamp stamp;
    const std::string path =
        (std::filesystem::path(journal).parent_path() / std::filesystem::path(name)).string();
    return readWholeFile(path, text, stamp, reason) == ReadOutcome::Read ? text : "";
}

KioskDirectory kioskDirectoryOf(const std::string& journal) {
    KioskDirectory found;
    KioskIdentity identity;
    if (parseKioskIdentity(readBeside(journal, kioskIdentityPath), identity))
        found.kiosk = identity.id;
    const std::string copy = readBeside(journal, teamCopyPath);
    char event[72] = {};
    if (sscanf(copy.c_str(), "copy %71s", event) == 1)
        found.event = event;
    return found;
}

std::string counted(size_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

} // namespace

std::string journalEntryText(const JournalEntry& entry, const std::string& ownKiosk,
                             const std::string& event) {
    const std::string name = formatCodeName(entry.name);
    std::string text;
    if (entry.kind == EntryKind::Welcome)
        text = name + ": welcomed at " + teamPlaceText(entry.fromTask) +
               " while the database could not be reached";
    else
        text = name + ": confirmed " + teamPlaceText(entry.fromTask) + ", on to " +
               teamPlaceText(entry.toTask);
    // An older version's entry names the team by its row.
    if (entry.kind == EntryKind::Legacy)
        text += " (team " + std::to_string(entry.teamId) + ")";
    if (!entry.kiosk.empty() && entry.kiosk != ownKiosk)
        text += " (made at kiosk " + entry.kiosk.substr(0, 8) + ")";
    if (entry.kind != EntryKind::Legacy && !event.empty() && entry.event != event)
        text += " (of another teams database: set aside, never written to this one)";
    return text + "\n";
}

int showJournal(const std::string& path) {
    const JournalContents read = readJournal(path);
    if (read.unreadable) {
        fprintf(stderr, "%s: cannot read %s: %s\n", kToolName, path.c_str(), read.reason.c_str());
        return 1;
    }
    const KioskDirectory directory = kioskDirectoryOf(path);
    std::string out;
    size_t welcomes = 0, moves = 0, others = 0, aside = 0;
    for (const JournalEntry& entry : read.entries) {
        out += journalEntryText(entry, directory.kiosk, directory.event);
        ++(entry.kind == EntryKind::Welcome ? welcomes : moves);
        others += !entry.kiosk.empty() && entry.kiosk != directory.kiosk ? 1 : 0;
        aside += entry.kind != EntryKind::Legacy && !directory.event.empty() &&
                         entry.event != directory.event
                     ? 1
                     : 0;
    }
    for (const std::string& line : read.damaged)
        out += "damaged: " + line + "\n";
    if (read.entries.empty()) {
        out += read.damaged.empty() ? "nothing waits to be written\n" : "";
    } else {
        out += counted(read.entries.size(), "entry waits", "entries wait") +
               " to be written: " + counted(welcomes, "welcome", "welcomes") + ", " +
               counted(moves, "confirmation", "confirmations");
        if (others > 0)
            out += "; " + counted(others, "was", "were") + " made at another kiosk";
        if (aside > 0)
            out += "; " + counted(aside, "is", "are") + " of another teams database";
        out += "\n";
    }
    const JournalContents setAside = readJournal(path + ".other-database");
    if (!setAside.entries.empty())
        out += counted(setAside.entries.size(), "entry", "entries") +
               " of another teams database set aside in " + path + ".other-database\n";
    return writeToolOut("the journal", out) ? 0 : 1;
}
