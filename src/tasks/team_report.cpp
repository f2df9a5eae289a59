#include "tasks/team_report.h"

#include "teams/code_words.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <string_view>

namespace {

// The save file keeps no chain for a finished team, nor anything sure for a
// damaged line: the table shows this instead, the CSV an empty field.
const char* const kUnknown = "-";

// The zero initialisers matter: appendTotals declares a plain array of these and starts counting
// at once.
struct Count {
    size_t teams = 0;
    size_t inProgress = 0;
    size_t finished = 0;
};

// Width counts bytes, so columns line up only for single-byte characters. Text longer than the
// width is written whole; the comparison keeps the unsigned subtraction from wrapping round to a
// huge fill. For example, "7" at width 4 gets three spaces, before it when `right` is true and
// after it otherwise.
void appendPadded(std::string& out, const std::string& text, size_t width, bool right) {
    const size_t fill = width > text.size() ? width - text.size() : 0;
    if (right)
        out.append(fill, ' ');
    out += text;
    if (!right)
        out.append(fill, ' ');
}

// The chain's place, the relationship column beside it: "task 2 of 8", or
// the single player's "finding a partner".
std::string placeInChain(const TaskChain& chain, int32_t task) {
    if (&chain == &TaskChains[kPartnerChain])
        return "finding a partner";
    return "task " + std::to_string(task) + " of " + std::to_string(chain.length);
}

void appendProgress(std::string& out, const Team& team, const TeamStanding& standing) {
    switch (standing.progress) {
    case TeamProgress::InProgress:
        out += placeInChain(*standing.chain, standing.task);
        return;
    case TeamProgress::Finished:
        out += "finished";
        return;
    case TeamProgress::Damaged:
        out += "damaged: ";
        out += printableBytes(team.rawLine);
        return;
    }
}

// Finished and damaged teams have no chain, so both show the dash.
const char* relationshipText(const TeamStanding& standing) {
    return standing.chain != nullptr ? standing.chain->relationship : kUnknown;
}

// A damaged line's code name is whatever its numbers said; the report shows none.
void appendCodeNameOf(std::string& out, const Team& team) {
    if (team.damaged)
        out += kUnknown;
    else
        appendCodeName(out, team.codeName);
}

// ---------------------------------------------------------------- teams

void appendTeamRows(std::string& out, const std::vector<Team>& teams) {
    const std::string lineHeader = "line", nameHeader = "code name",
                      relationshipHeader = "relationship";
    // Lines count from 1, so the last number is the widest: 120 teams need 3 digits and the 4
    // letters of the header win, while 10000 teams widen the column to 5.
    const size_t lineWidth = std::max(lineHeader.size(), std::to_string(teams.size()).size());
    size_t nameWidth = nameHeader.size(), relationshipWidth = relationshipHeader.size();
    std::string name;
    for (const Team& team : teams) {
        name.clear();
        appendCodeNameOf(name, team);
        nameWidth = std::max(nameWidth, name.size());
        relationshipWidth =
            std::max(relationshipWidth, std::strlen(relationshipText(standingOf(team))));
    }
    appendPadded(out, lineHeader, lineWidth, true);
    out += "  ";
    appendPadded(out, nameHeader, nameWidth, false);
    out += "  ";
    appendPadded(out, relationshipHeader, relationshipWidth, false);
    out += "  progress\n";
    for (size_t i = 0; i < teams.size(); ++i) {
        const Team& team = teams[i];
        const TeamStanding standing = standingOf(team);
        appendPadded(out, std::to_string(i + 1), lineWidth, true);
        out += "  ";
        name.clear();
        appendCodeNameOf(name, team);
        appendPadded(out, name, nameWidth, false);
        out += "  ";
        appendPadded(out, relationshipText(standing), relationshipWidth, false);
        out += "  ";
        appendProgress(out, team, standing);
        out += '\n';
    }
}

// ---------------------------------------------------------------- totals

void appendTotals(std::string& out, const std::vector<Team>& teams) {
    Count chains[kChainCount], finished, damaged, all;
    for (const Team& team : teams) {
        const TeamStanding standing = standingOf(team);
        ++all.teams;
        switch (standing.progress) {
        case TeamProgress::InProgress: {
            // The subtraction turns the pointer into an index, so standing.chain must point into
            // TaskChains itself and not at a copy; the third entry gives 2.
            Count& chain = chains[standing.chain - TaskChains];
            ++chain.teams;
            ++chain.inProgress;
            ++all.inProgress;
            break;
        }
        case TeamProgress::Finished:
            ++finished.teams;
            ++finished.finished;
            ++all.finished;
            break;
        case TeamProgress::Damaged:
            // Damaged lines count as teams but in neither other column, so the last row need not
            // add up: 6 in progress, 3 finished and 1 damaged make 10 teams.
            ++damaged.teams;
            break;
        }
    }
    // Rows are gathered before anything is written because the label and teams widths depend on
    // all of them.
    struct Line {
        std::string label;
        Count count;
    };
    std::vector<Line> lines;
    lines.reserve(kChainCount + 3);
    // A chain without teams still gets its row, with zeros, so the table keeps the same rows from
    // one run to the next.
    for (int i = 0; i < kChainCount; ++i)
        lines.push_back({TaskChains[i].relationship, chains[i]});
    lines.push_back({"finished (chain not recorded)", finished});
    lines.push_back({"damaged", damaged});
    lines.push_back({"all teams", all});

    const std::string teamsHeader = "teams", progressHeader = "in progress",
                      finishedHeader = "finished";
    size_t labelWidth = std::string("relationship").size();
    size_t teamsWidth = teamsHeader.size();
    for (const Line& line : lines) {
        labelWidth = std::max(labelWidth, line.label.size());
        teamsWidth = std::max(teamsWidth, std::to_string(line.count.teams).size());
    }
    // Parts never outnumber the whole, so the teams column sets the widest number.
    const size_t progressWidth = std::max(progressHeader.size(), teamsWidth);
    const size_t finishedWidth = std::max(finishedHeader.size(), teamsWidth);
    appendPadded(out, "relationship", labelWidth, false);
    out += "  ";
    appendPadded(out, teamsHeader, teamsWidth, true);
    out += "  ";
    appendPadded(out, progressHeader, progressWidth, true);
    out += "  ";
    appendPadded(out, finishedHeader, finishedWidth, true);
    out += '\n';
    for (const Line& line : lines) {
        appendPadded(out, line.label, labelWidth, false);
        out += "  ";
        appendPadded(out, std::to_string(line.count.teams), teamsWidth, true);
        out += "  ";
        appendPadded(out, std::to_string(line.count.inProgress), progressWidth, true);
        out += "  ";
        appendPadded(out, std::to_string(line.count.finished), finishedWidth, true);
        out += '\n';
    }
}

// ---------------------------------------------------------------- CSV

void appendCsvField(std::string& out, const std::string& field) {
    // Only a field holding a comma, quote or line break is quoted, and quotes inside are doubled:
    // a"b,c becomes "a""b,c".
    if (field.find_first_of(",\"\r\n") == std::string::npos) {
        out += field;
        return;
    }
    out += '"';
    for (char c : field) {
        if (c == '"')
            out += '"';
        out += c;
    }
    out += '"';
}

// A spreadsheet takes a cell that begins with one of these for a formula and
// runs it; a leading apostrophe makes it plain text. The check is on the raw
// line, since the escaped form of a tab or CR begins with a backslash.
std::string spreadsheetSafe(const std::string& raw) {
    std::string field = printableBytes(raw);
    // The empty check must come first, as raw[0] is the character tested. A line "=1+2" comes out
    // as '=1+2, and one that begins with a tab as '\x09 and the rest.
    if (!raw.empty() && std::string_view("=+-@\t\r").find(raw[0]) != std::string_view::npos)
        field.insert(0, 1, '\'');
    return field;
}

} // namespace

// ---------------------------------------------------------------- interface

TeamStanding standingOf(const Team& team) {
    // The one place that decides a team's state. Damage is checked first because the numbers of a
    // damaged line mean nothing, so its taskIndex must not be looked up. A finished team gets the
    // default TeamStanding back unchanged, so those defaults have to describe one.
    TeamStanding standing;
    if (team.damaged) {
        standing.progress = TeamProgress::Damaged;
        return standing;
    }
    standing.chain = chainOf(team.taskIndex);
    if (standing.chain == nullptr)
        return standing; // -1, finished: the loader lets nothing else through
    standing.progress = TeamProgress::InProgress;
    // Turns the catalogue index into a place within the chain, counted from 1: with a chain whose
    // first index is 10, taskIndex 12 is task 3.
    standing.task = team.taskIndex - standing.chain->first + 1;
    return standing;
}

std::string teamPlaceText(int32_t taskIndex) {
    const TaskChain* chain = chainOf(taskIndex);
    if (chain == nullptr)
        return "finished"; // -1, and whatever else the loader takes for it
    const std::string place = placeInChain(*chain, taskIndex - chain->first + 1);
    return std::string(chain->relationship) + (chain == &TaskChains[kPartnerChain] ? ", " : " ") +
           place;
}

std::string teamReportTable(const std::vector<Team>& teams) {
    std::string out;
    out.reserve(teams.size() * 64 + 1024);
    appendTeamRows(out, teams);
    out += '\n';
    appendTotals(out, teams);
    return out;
}

std::string teamReportCsv(const std::vector<Team>& teams) {
    // The numbers are the place in the chain, as the report's "task 2 of 8".
    std::string out = "line,code_name,relationship,task_in_chain,chain_length,status,raw_line\n";
    out.reserve(teams.size() * 64 + out.size());
    for (size_t i = 0; i < teams.size(); ++i) {
        const Team& team = teams[i];
        const TeamStanding standing = standingOf(team);
        out += std::to_string(i + 1);
        out += ',';
        if (!team.damaged)
            appendCodeName(out, team.codeName); // letters, digits and a minus sign
        out += ',';
        if (standing.progress == TeamProgress::InProgress) {
            appendCsvField(out, standing.chain->relationship);
            out +=
                ',' + std::to_string(standing.task) + ',' + std::to_string(standing.chain->length);
        } else {
            out += ",,";
        }
        out += ',';
        switch (standing.progress) {
        case TeamProgress::InProgress:
            out += "in progress,";
            break;
        case TeamProgress::Finished:
            out += "finished,";
            break;
        case TeamProgress::Damaged:
            out += "damaged,";
            appendCsvField(out, spreadsheetSafe(team.rawLine));
            break;
        }
        out += '\n';
    }
    return out;
}

// The operator reads the time beside the kiosk's own clock, so local time.
std::string localTimeText(int64_t unixSeconds) {
    const auto when = static_cast<time_t>(unixSeconds);
    tm local{};
    // The question mark stays if localtime_r cannot convert the time. A four-digit year takes 19
    // characters, well within the buffer.
    char text[32] = "?";
    if (localtime_r(&when, &local) != nullptr)
        strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

std::string conflictText(const Conflict& conflict) {
    const std::string at = " at " + localTimeText(conflict.confirmedAt) + ", ";
    if (conflict.welcome)
        return "welcomed (" + teamPlaceText(conflict.fromTask) + ")" + at +
               "but the name was taken";
    std::string text = "confirmed " + teamPlaceText(conflict.fromTask) + " (then " +
                       teamPlaceText(conflict.toTask) + ")" + at;
    if (!conflict.teamFound)
        return text + "but no team had the name";
    if (conflict.foundTask < 0)
        return text + "but the team had finished";
    return text + "but the team was at " + teamPlaceText(conflict.foundTask);
}

// Without conflicts there is no text at all, not even the header; otherwise a line break comes
// first, to set the table apart from what precedes it.
std::string conflictReportTable(const std::vector<Conflict>& conflicts) {
    if (conflicts.empty())
        return "";
    const std::string nameHeader = "code name", kioskHeader = "kiosk";
    size_t nameWidth = nameHeader.size(), kioskWidth = kioskHeader.size();
    for (const Conflict& conflict : conflicts) {
        nameWidth = std::max(nameWidth, formatCodeName(conflict.name).size());
        kioskWidth = std::max(kioskWidth, printableBytes(conflict.kioskName).size());
    }
    std::string out = "\n";
    appendPadded(out, nameHeader, nameWidth, false);
    out += "  ";
    appendPadded(out, kioskHeader, kioskWidth, false);
    out += "  conflict\n";
    for (const Conflict& conflict : conflicts) {
        appendPadded(out, formatCodeName(conflict.name), nameWidth, false);
        out += "  ";
        // A kiosk names itself: its name may hold anything, as a damaged line may.
        appendPadded(out, printableBytes(conflict.kioskName), kioskWidth, false);
        out += "  " + conflictText(conflict) + "\n";
    }
    return out;
}

// Output is plain ASCII, one character or four for each byte, so its size is also its width on
// screen. The backslash is escaped too, as \x5C, so that a literal "\x09" in the input cannot be
// confused with an escaped tab.
std::string printableBytes(const std::string& raw) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(raw.size());
    for (char c : raw) {
        // Where char is signed, a byte such as 0xC3 would be negative and its shifted value would
        // index before the start of kHex.
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
            out += c;
            continue;
        }
        out += "\\x";
        // High half first: 0xC3 gives C, then 3.
        out += kHex[byte >> 4];
        out += kHex[byte & 0xF];
    }
    return out;
}
