#include "organiser/organiser_json.h"

#include "organiser/team_counts.h"
#include "tasks/task_catalogue.h"
#include "tasks/team_report.h"
#include "tasks/team_story.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <unordered_set>

namespace {

void appendUnicodeEscape(std::string& out, unsigned code) {
    // Six characters and the closing null fit, so code must not exceed 0xFFFF; the callers pass
    // ASCII bytes and the two line separators only.
    char text[8];
    snprintf(text, sizeof text, "\\u%04x", code);
    out += text;
}

// Length of the well-formed UTF-8 sequence at the start of `bytes`, or 0:
// no overlong forms, no surrogates, nothing above U+10FFFF.
size_t utf8Length(std::string_view bytes, unsigned& code) {
    const auto at = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
    // Reads the first byte before any length check, so bytes must not be empty; the caller's loop
    // sees to that.
    const unsigned lead = at(0);
    size_t length = 0;
    unsigned lowest = 0;
    // Starts at 0xC2 because 0xC0 and 0xC1 could only begin overlong forms of ASCII.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, code = lead & 0x1F, lowest = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, code = lead & 0x0F, lowest = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, code = lead & 0x07, lowest = 0x10000;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is refused before its missing bytes are read.
    if (bytes.size() < length)
        return 0;
    for (size_t i = 1; i < length; ++i) {
        if ((at(i) & 0xC0) != 0x80)
            return 0;
        // Each further byte adds six bits: E2 80 A8 goes from 0x2 to 0x80 to 0x2028.
        code = code << 6 | (at(i) & 0x3F);
    }
    // The lead byte alone does not rule out every overlong form: E0 80 80 gets this far with the
    // value 0, below its lowest of 0x800.
    if (code < lowest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return 0;
    return length;
}

void appendNumber(std::string& out, double value) {
    char text[32];
    // The floor comes first because %.0f rounds to nearest: 59.9 seconds are written as 59, not
    // 60.
    snprintf(text, sizeof text, "%.0f", std::floor(value));
    out += text;
}

void appendKey(std::string& out, const char* key) {
    // Right after an opening bracket no comma is due. The string must already hold something,
    // since back() on an empty one is undefined. The key is written as it is, so it has to be a
    // plain literal that needs no escaping.
    if (out.back() != '{' && out.back() != '[')
        out += ',';
    out += '"';
    out += key;
    out += "\":";
}

void appendCount(std::string& out, const char* key, size_t value) {
    appendKey(out, key);
    out += std::to_string(value);
}

void appendCodeNameOf(std::string& out, const Team& team) {
    std::string name;
    appendCodeName(name, team.codeName);
    appendJsonString(out, name);
}

// A list of at most `shown` of `total` items, and how many more there are.
void appendMore(std::string& out, size_t total, size_t shown) {
    // Closes both the list and the object around it, which the caller opened. The comparison keeps
    // the unsigned difference from wrapping: 12 in total with 5 shown gives 7 more, while 3 with 5
    // shown gives 0.
    out += ']';
    appendCount(out, "more", total > shown ? total - shown : 0);
    out += '}';
}

// ---------------------------------------------------------------- sections

void appendSections(std::string& out, const TeamsView& view, const TeamCounts& counts,
                    size_t listLength) {
    appendKey(out, "sections");
    out += '[';
    for (int chain = 0; chain < kChainCount; ++chain) {
        if (chain > 0)
            out += ',';
        out += '{';
        appendKey(out, "relationship");
        appendJsonString(out, TaskChains[chain].relationship);
        appendCount(out, "count", counts.inPlay[chain]);
        appendKey(out, "teams");
        out += '[';
        size_t shown = 0;
        for (const Team& team : view.teams) {
            if (shown == listLength)
                break;
            const TeamStanding standing = standingOf(team);
            if (standing.progress != TeamProgress::InProgress ||
                standing.chain != &TaskChains[chain])
                continue;
            out += shown++ > 0 ? ",{" : "{";
            appendKey(out, "name");
            appendCodeNameOf(out, team);
            appendCount(out, "task", static_cast<size_t>(standing.task));
            appendCount(out, "of", static_cast<size_t>(standing.chain->length));
            out += '}';
        }
        appendMore(out, counts.inPlay[chain], shown);
    }
    out += ']';
}

void appendFinishedTeam(std::string& out, const Team& team, double secondsAgo, bool first) {
    out += first ? "{" : ",{";
    appendKey(out, "name");
    appendCodeNameOf(out, team);
    appendKey(out, "finishedAgo");
    // A negative age stands for a finish time that is not known.
    if (secondsAgo < 0)
        out += "null";
    else
        appendNumber(out, secondsAgo);
    out += '}';
}

void appendHallOfFame(std::string& out, const TeamsView& view, const TeamCounts& counts,
                      size_t listLength) {
    appendKey(out, "hallOfFame");
    out += '{';
    appendKey(out, "order");
    appendJsonString(out, view.finishTimesKnown ? "latest first" : "in order");
    appendCount(out, "count", counts.finished);
    appendKey(out, "teams");
    out += '[';
    size_t shown = 0;
    if (view.finishTimesKnown) {
        for (const FinishedTeam& finished : view.latestFinished) {
            if (shown == listLength || finished.team >= view.teams.size())
                break;
            appendFinishedTeam(out, view.teams[finished.team], finished.secondsAgo, shown++ == 0);
        }
    } else {
        for (const Team& team : view.teams) {
            if (shown == listLength)
                break;
            if (standingOf(team).progress == TeamProgress::Finished)
                appendFinishedTeam(out, team, -1, shown++ == 0);
        }
    }
    appendMore(out, counts.finished, shown);
}

void appendDamaged(std::string& out, const TeamsView& view, const TeamCounts& counts,
                   size_t listLength) {
    appendKey(out, "damaged");
    out += '{';
    appendCount(out, "count", counts.damaged);
    appendKey(out, "lines");
    out += '[';
    size_t shown = 0;
    for (size_t i = 0; i < view.teams.size() && shown < listLength; ++i) {
        if (!view.teams[i].damaged)
            continue;
        out += shown++ > 0 ? ",{" : "{";
        // A database has no lines: its teams are numbered in creation order.
        appendCount(out, "line",
                    view.counted ? static_cast<size_t>(view.teams[i].storeKey) : i + 1);
        appendKey(out, "text");
        appendJsonString(out, view.teams[i].rawLine);
        out += '}';
    }
    appendMore(out, counts.damaged, shown);
}

void appendKiosks(std::string& out, const TeamsView& view) {
    appendKey(out, "kiosks");
    if (!view.kiosksKnown) {
        out += "null";
        return;
    }
    out += '[';
    for (size_t i = 0; i < view.kiosks.size(); ++i) {
        const KioskHeard& kiosk = view.kiosks[i];
        out += i > 0 ? ",{" : "{";
        // Tables of version 2 keep kiosks by name: they have no identity.
        appendKey(out, "id");
        if (kiosk.id.empty())
            out += "null";
        else
            appendJsonString(out, kiosk.id);
        appendKey(out, "name");
        appendJsonString(out, kiosk.name);
        appendKey(out, "heardAgo");
        appendNumber(out, kiosk.secondsAgo < 0 ? 0 : kiosk.secondsAgo);
        appendKey(out, "silent");
        out += kiosk.secondsAgo > kKioskSilentSeconds ? "true" : "false";
        appendKey(out, "merged");
        if (kiosk.merged) {
            out += '{';
            appendCount(out, "welcomes", static_cast<size_t>(std::max(kiosk.mergedWelcomes, 0)));
            appendCount(out, "moves", static_cast<size_t>(std::max(kiosk.mergedMoves, 0)));
            appendCount(out, "conflicts", static_cast<size_t>(std::max(kiosk.mergedConflicts, 0)));
            appendCount(out, "taken", static_cast<size_t>(std::max(kiosk.mergedTaken, 0)));
            appendCount(out, "aside", static_cast<size_t>(std::max(kiosk.mergedAside, 0)));
            appendKey(out, "ago");
            appendNumber(out, kiosk.mergedSecondsAgo < 0 ? 0 : kiosk.mergedSecondsAgo);
            out += '}';
        } else {
            out += "null";
        }
        out += '}';
    }
    out += ']';
}

// Latest first, in the report's words; the code name and the kiosk apart,
// so the page can set each off.
void appendConflicts(std::string& out, const TeamsView& view, size_t listLength) {
    appendKey(out, "conflicts");
    if (!view.conflicts.known) {
        out += "null";
        return;
    }
    out += '{';
    // The count comes from the view and may exceed the number of conflicts it lists; "more" at the
    // end is worked out from it.
    appendCount(out, "count", view.conflicts.count);
    appendKey(out, "lines");
    out += '[';
    size_t shown = 0;
    for (const Conflict& conflict : view.conflicts.conflicts) {
        if (shown == listLength)
            break;
        out += shown++ > 0 ? ",{" : "{";
        appendKey(out, "name");
        appendJsonString(out, formatCodeName(conflict.name));
        appendKey(out, "kiosk");
        appendJsonString(out, conflict.kioskName);
        appendKey(out, "text");
        appendJsonString(out, conflictText(conflict));
        out += '}';
    }
    appendMore(out, view.conflicts.count, shown);
}

void appendNullableString(std::string& out, const char* key, const char* text) {
    appendKey(out, key);
    // Only a null pointer gives null; an empty text is written as "". The text is copied during
    // the call, so a pointer into a temporary will do.
    if (text == nullptr)
        out += "null";
    else
        appendJsonString(out, text);
}

// Where a welcome or move left its team, in the words of the page: its
// relationship now, its place in that chain (none once finished), and the
// relationship it came from, which differs when a single player found a
// partner.
void appendMoveWhere(std::string& out, bool welcome, int32_t fromTask, int32_t toTask) {
    const TaskChain* from = chainOf(fromTask);
    // A move to a negative task is a finish. A welcome is never one, whatever its toTask holds.
    const bool finished = !welcome && toTask < 0;
    // A welcome keeps the task it gave in fromTask, so its place and its relationship are both
    // read from there.
    const int32_t now = welcome ? fromTask : toTask;
    // A finished team's toTask lies in no chain, so the chain it left is used; its relationship
    // and length can still be shown while its task is null.
    const TaskChain* chain = finished ? from : chainOf(now);
    appendKey(out, "welcome");
    out += welcome ? "true" : "false";
    appendKey(out, "finished");
    out += finished ? "true" : "false";
    appendNullableString(out, "relationship", chain == nullptr ? nullptr : chain->relationship);
    appendKey(out, "task");
    if (finished || chain == nullptr)
        out += "null";
    else
        out += std::to_string(now - chain->first + 1);
    appendKey(out, "of");
    if (chain == nullptr)
        out += "null";
    else
        out += std::to_string(chain->length);
    // For a welcome this equals "relationship", since both come from fromTask.
    appendNullableString(out, "fromRelationship", from == nullptr ? nullptr : from->relationship);
}

// The latest welcomes and moves, latest first; `named` only for the
// organiser's own view.
void appendMoves(std::string& out, const TeamsView& view, bool named, size_t listLength) {
    appendKey(out, "moves");
    if (!view.movesKnown) {
        out += "null";
        return;
    }
    out += '[';
    size_t shown = 0;
    for (const MoveSeen& move : view.moves) {
        if (shown == listLength)
            break;
        out += shown++ > 0 ? ",{" : "{";
        // Without named the key is missing altogether; with it, a move that carries no name gets
        // null.
        if (named) {
            appendKey(out, "name");
            if (move.named)
                appendJsonString(out, formatCodeName(move.name));
            else
                out += "null";
        }
        appendMoveWhere(out, move.welcome, move.fromTask, move.toTask);
        appendKey(out, "kiosk");
        appendJsonString(out, move.kioskName);
        appendKey(out, "ago");
        appendNumber(out, move.secondsAgo < 0 ? 0 : move.secondsAgo);
        out += '}';
    }
    // This list has no "more" and no count: it ends at listLength without saying what was left
    // out.
    out += ']';
}

void appendTotals(std::string& out, const TeamsView& view, const TeamCounts& counts) {
    appendKey(out, "totals");
    out += '{';
    appendCount(out, "teams",
                view.counted ? counts.inPlayAll + counts.finished + counts.damaged
                             : view.teams.size());
    appendCount(out, "inPlay", counts.inPlayAll);
    appendCount(out, "finished", counts.finished);
    appendCount(out, "damaged", counts.damaged);
    out += '}';
}

// ---------------------------------------------------------------- projector

// Per relationship, how many teams are at each of its tasks.
void appendTaskCounts(std::string& out, const TeamCounts& counts) {
    appendKey(out, "relationships");
    out += '[';
    for (int chain = 0; chain < kChainCount; ++chain) {
        const TaskChain& bounds = TaskChains[chain];
        out += chain > 0 ? ",{" : "{";
        appendKey(out, "relationship");
        appendJsonString(out, bounds.relationship);
        appendCount(out, "count", counts.inPlay[chain]);
        appendKey(out, "tasks");
        out += '[';
        for (int32_t task = 0; task < bounds.length; ++task) {
            if (task > 0)
                out += ',';
            out += std::to_string(counts.inPlayByTask[bounds.first + task]);
        }
        out += "]}";
    }
    out += ']';
}

// A save file's hall as the projector shows it: in file order, without the
// finished teams whose name a team in play carries.
std::vector<FinishedName> openHallOfFile(const TeamsView& view, size_t listLength) {
    // Packs both halves of a code name into one number, the suffix above and the word below:
    // suffix 3 with word 5 gives 0x0000000300000005. The casts to 32 bits keep a negative half
    // from spreading its sign over the other.
    const auto key = [](CodeName name) {
        return static_cast<uint64_t>(static_cast<uint32_t>(name.suffix)) << 32 |
               static_cast<uint32_t>(name.wordIndex);
    };
    // Needs a full pass of its own before the hall is built, as a team in play may stand later in
    // the file than the finished team with its name.
    std::unordered_set<uint64_t> inPlay;
    for (const Team& team : view.teams) {
        if (standingOf(team).progress == TeamProgress::InProgress)
            inPlay.insert(key(team.codeName));
    }
    std::vector<FinishedName> hall;
    for (const Team& team : view.teams) {
        if (hall.size() == listLength)
            break;
        if (standingOf(team).progress == TeamProgress::Finished &&
            inPlay.count(key(team.codeName)) == 0)
            hall.push_back({team.codeName, -1});
    }
    return hall;
}

void appendOpenHall(std::string& out, const TeamsView& view, const TeamCounts& counts,
                    size_t listLength) {
    const std::vector<FinishedName> hall =
        view.counted ? view.openHall : openHallOfFile(view, listLength);
    appendKey(out, "hallOfFame");
    out += '{';
    appendKey(out, "order");
    appendJsonString(out, view.finishTimesKnown ? "latest first" : "in order");
    appendCount(out, "count", counts.finished);
    appendKey(out, "teams");
    out += '[';
    size_t shown = 0;
    for (const FinishedName& finished : hall) {
        if (shown == listLength)
            break;
        out += shown++ > 0 ? ",{" : "{";
        appendKey(out, "name");
        appendJsonString(out, formatCodeName(finished.name));
        appendKey(out, "finishedAgo");
        if (finished.secondsAgo < 0)
            out += "null";
        else
            appendNumber(out, finished.secondsAgo);
        out += '}';
    }
    appendMore(out, counts.finished, shown);
}

// ---------------------------------------------------------------- story

void appendStoryMoves(std::string& out, const TeamStory& story) {
    appendKey(out, "moves");
    // Null tells a store that keeps no story from a team that has no moves yet.
    if (!story.storyKept) {
        out += "null";
        return;
    }
    out += '[';
    for (size_t i = 0; i < story.moves.size(); ++i) {
        const StoryMove& move = story.moves[i];
        out += i > 0 ? ",{" : "{";
        appendMoveWhere(out, move.welcome, move.fromTask, move.toTask);
        appendKey(out, "kiosk");
        appendJsonString(out, move.kioskName);
        appendKey(out, "at");
        appendJsonString(out, localTimeText(move.confirmedAt));
        // Written long after its players saw it: kept at a kiosk through an outage.
        appendKey(out, "writtenLater");
        // The difference in seconds, so a move confirmed at 1000 and written at 1090 gives 90. A
        // writing time before the confirmation gives 0.
        appendNumber(out,
                     static_cast<double>(std::max<int64_t>(move.writtenAt - move.confirmedAt, 0)));
        out += '}';
    }
    out += ']';
}

void appendStoryConflicts(std::string& out, const TeamStory& story) {
    appendKey(out, "conflicts");
    if (!story.storyKept) {
        out += "null";
        return;
    }
    out += '[';
    for (size_t i = 0; i < story.conflicts.size(); ++i) {
        out += i > 0 ? ",{" : "{";
        appendKey(out, "kiosk");
        appendJsonString(out, story.conflicts[i].kioskName);
        appendKey(out, "text");
        appendJsonString(out, conflictText(story.conflicts[i]));
        out += '}';
    }
    out += ']';
}

// A finished team's relationship is no longer in its task (-1): its last
// move, when the database kept it, tells which chain it ended.
const TaskChain* storyChain(const TeamStory& story, const TeamStanding& standing) {
    if (standing.progress == TeamProgress::InProgress)
        return standing.chain;
    // Takes the last element as the latest move, so story.moves must run from oldest to newest.
    // With no moves kept, the finished team's chain stays unknown.
    if (standing.progress == TeamProgress::Finished && !story.moves.empty())
        return chainOf(story.moves.back().fromTask);
    // A damaged team has no chain, even when moves of it were kept.
    return nullptr;
}

} // namespace

void appendJsonString(std::string& out, std::string_view bytes) {
    out += '"';
    // The loop head does not advance; each branch moves i by the bytes it used, one or a whole
    // sequence.
    for (size_t i = 0; i < bytes.size();) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        if (byte >= 0x80) {
            unsigned code = 0;
            const size_t length = utf8Length(bytes.substr(i), code);
            if (length == 0) {
                // Only the one bad byte is replaced and reading goes on at the next, so C3 41
                // becomes the replacement character followed by A.
                out += "\\ufffd";
                ++i;
            } else if (code == 0x2028 || code == 0x2029) {
                appendUnicodeEscape(out, code); // line ends to a script
                i += length;
            } else {
                out.append(bytes.substr(i, length));
                i += length;
            }
            continue;
        }
        ++i;
        if (byte == '"' || byte == '\\') {
            out += '\\';
            out += static_cast<char>(byte);
        } else if (byte < 0x20 || byte == 0x7F || byte == '<' || byte == '>' || byte == '&') {
            appendUnicodeEscape(out, byte);
        } else {
            out += static_cast<char>(byte);
        }
    }
    out += '"';
}

std::string organiserJson(const TeamsView& view, size_t listLength) {
    const TeamCounts counts = countTeams(view);
    std::string out = "{";
    out.reserve(16 * 1024);
    appendKey(out, "store");
    appendJsonString(out, view.fromDatabase ? "database" : "save file");
    appendTotals(out, view, counts);
    appendSections(out, view, counts, listLength);
    appendHallOfFame(out, view, counts, listLength);
    appendDamaged(out, view, counts, listLength);
    appendKiosks(out, view);
    appendConflicts(out, view, listLength);
    appendMoves(out, view, /*named=*/true, listLength);
    out += '}';
    return out;
}

std::string projectorJson(const TeamsView& view, size_t listLength) {
    const TeamCounts counts = countTeams(view);
    std::string out = "{";
    out.reserve(8 * 1024);
    appendKey(out, "store");
    appendJsonString(out, view.fromDatabase ? "database" : "save file");
    appendTotals(out, view, counts);
    appendTaskCounts(out, counts);
    appendOpenHall(out, view, counts, listLength);
    appendMoves(out, view, /*named=*/false, listLength);
    appendKiosks(out, view);
    out += '}';
    return out;
}

std::string storyJson(const TeamStory& story, bool fromDatabase) {
    const TeamStanding standing = standingOf(story.team);
    std::string out = "{";
    appendKey(out, "name");
    appendJsonString(out, formatCodeName(story.team.codeName));
    appendKey(out, "store");
    appendJsonString(out, fromDatabase ? "database" : "save file");
    appendKey(out, "status");
    appendJsonString(out, standing.progress == TeamProgress::InProgress ? "in play"
                          : standing.progress == TeamProgress::Finished ? "finished"
                                                                        : "damaged");
    // Found apart from the standing so that a finished team can show its relationship and chain
    // length while its task is null.
    const TaskChain* chain = storyChain(story, standing);
    appendNullableString(out, "relationship", chain == nullptr ? nullptr : chain->relationship);
    const bool inPlay = standing.progress == TeamProgress::InProgress;
    appendKey(out, "task");
    out += inPlay ? std::to_string(standing.task) : "null";
    appendKey(out, "of");
    out += chain != nullptr ? std::to_string(chain->length) : "null";
    // The task is looked up only for a team in play; a finished team's index is -1 and names no
    // task.
    const Task* task = inPlay ? &taskAt(story.team.taskIndex) : nullptr;
    appendNullableString(out, "instruction", task == nullptr ? nullptr : task->instruction.c_str());
    appendNullableString(out, "question", task == nullptr ? nullptr : task->question.c_str());
    appendNullableString(out, "damagedLine",
                         story.team.damaged ? story.team.rawLine.c_str() : nullptr);
    appendCount(out, "carriers", story.carriers);
    appendKey(out, "storyKept");
    out += story.storyKept ? "true" : "false";
    // The temporary string behind c_str() lives until the call is over, which is long enough
    // because the text is copied there.
    appendNullableString(out, "finishedAt",
                         story.finishedAtKnown ? localTimeText(story.finishedAt).c_str() : nullptr);
    appendStoryMoves(out, story);
    appendStoryConflicts(out, story);
    out += '}';
    return out;
}
