#include "organiser/organiser_metrics.h"

#include "organiser/organiser_snapshot.h"
#include "organiser/page_files.h"
#include "organiser/team_counts.h"
#include "tasks/task_catalogue.h"
#include "tasks/team_report.h"

#include <atomic>
#include <cstdio>

namespace {

std::atomic<uint64_t> requestCounters[kPageRouteCount][kStatusClassCount];
std::atomic<uint64_t> refusalCounters[kRefusalCount];

const char* const kRouteLabels[kPageRouteCount] = {
    "page", "teams_json", "projector_json", "story_json", "teams_csv", "metrics", "other",
};
const char* const kStatusLabels[kStatusClassCount] = {"2xx", "3xx", "4xx", "5xx"};
const char* const kRefusalLabels[kRefusalCount] = {
    "url_too_long",    "headers_too_large", "body_too_large",
    "length_required", "bad_request",       "too_many_open",
};

// The relationships' label values; the single player's chain has none.
const char* const kChainLabels[kChainCount] = {nullptr, "LOVERS", "FRIENDS", "FAMILY", "STRANGERS"};
static_assert(kLoversChain == 1 && kFriendsChain == 2 && kFamilyChain == 3 && kStrangersChain == 4,
              "kChainLabels out of step with Chain");

// The length of the UTF-8 sequence at the start of `bytes`, 0 when it is none.
size_t sequenceLength(std::string_view bytes) {
    const auto byte = [&bytes](size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80)
        return 1;
    size_t length = 0;
    unsigned char low = 0x80, high = 0xBF; // the second byte's range
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0; // overlong below
        if (lead == 0xED)
            high = 0x9F; // surrogates above
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;
        if (lead == 0xF4)
            high = 0x8F; // above U+10FFFF
    } else {
        return 0;
    }
    if (bytes.size() < length || byte(1) < low || byte(1) > high)
        return 0;
    for (size_t i = 2; i < length; ++i) {
        if (byte(i) < 0x80 || byte(i) > 0xBF)
            return 0;
    }
    return length;
}

void appendNumber(std::string& out, double value) {
    char text[64];
    snprintf(text, sizeof text, "%.3f", value);
    out += text;
}

void appendFamily(std::string& out, const char* name, const char* type, const char* help) {
    out += "# HELP ";
    out += name;
    out += ' ';
    out += help;
    out += "\n# TYPE ";
    out += name;
    out += ' ';
    out += type;
    out += '\n';
}

// A sample's name and labels, up to its value: `labels` are name, value pairs.
void appendSeries(std::string& out, const char* name,
                  std::initializer_list<std::pair<const char*, std::string_view>> labels) {
    out += name;
    if (labels.size() > 0) {
        out += '{';
        bool first = true;
        for (const auto& [label, value] : labels) {
            if (!first)
                out += ',';
            first = false;
            out += label;
            out += '=';
            appendLabelValue(out, value);
        }
        out += '}';
    }
    out += ' ';
}

void appendTeams(std::string& out, const TeamsView& view) {
    const TeamCounts counts = countTeams(view);
    appendFamily(out, "tovaquill_teams", "gauge",
                 "Teams by relationship and place: in_play on a relationship's tasks, a single "
                 "player finding_partner, finished (whose relationship is no longer known), or "
                 "damaged (a save-file entry the game could never have written).");
    for (int chain = 0; chain < kChainCount; ++chain) {
        if (kChainLabels[chain] == nullptr)
            appendSeries(out, "tovaquill_teams", {{"state", "finding_partner"}});
        else
            appendSeries(out, "tovaquill_teams",
                         {{"relationship", kChainLabels[chain]}, {"state", "in_play"}});
        out += std::to_string(counts.inPlay[chain]) + '\n';
    }
    appendSeries(out, "tovaquill_teams", {{"state", "finished"}});
    out += std::to_string(counts.finished) + '\n';
    appendSeries(out, "tovaquill_teams", {{"state", "damaged"}});
    out += std::to_string(counts.damaged) + '\n';
}

void appendKiosks(std::string& out, const TeamsView& view, double sinceRead) {
    appendFamily(
        out, "tovaquill_kiosk_seconds_since_heard", "gauge",
        "Seconds since the teams database last heard from the kiosk, by the database's time.");
    for (const KioskHeard& kiosk : view.kiosks) {
        appendSeries(out, "tovaquill_kiosk_seconds_since_heard",
                     {{"kiosk", kiosk.id}, {"name", kiosk.name}});
        appendNumber(out, kiosk.secondsAgo + sinceRead);
        out += '\n';
    }
    appendFamily(out, "tovaquill_kiosk_seconds_since_merge", "gauge",
                 "Seconds since the kiosk last merged what it kept during an outage.");
    for (const KioskHeard& kiosk : view.kiosks) {
        if (!kiosk.merged)
            continue;
        appendSeries(out, "tovaquill_kiosk_seconds_since_merge",
                     {{"kiosk", kiosk.id}, {"name", kiosk.name}});
        appendNumber(out, kiosk.mergedSecondsAgo + sinceRead);
        out += '\n';
    }
    appendFamily(out, "tovaquill_kiosk_last_merge_entries", "gauge",
                 "What the kiosk's last merge held: welcomes, moves, conflicts (moves made from "
                 "an out-of-date copy), names_taken (welcomes whose name was taken meanwhile), "
                 "set_aside (entries of another teams database).");
    for (const KioskHeard& kiosk : view.kiosks) {
        if (!kiosk.merged)
            continue;
        const std::pair<const char*, int> entries[] = {
            {"welcomes", kiosk.mergedWelcomes},   {"moves", kiosk.mergedMoves},
            {"conflicts", kiosk.mergedConflicts}, {"names_taken", kiosk.mergedTaken},
            {"set_aside", kiosk.mergedAside},
        };
        for (const auto& [kind, count] : entries) {
            appendSeries(out, "tovaquill_kiosk_last_merge_entries",
                         {{"kiosk", kiosk.id}, {"name", kiosk.name}, {"entries", kind}});
            out += std::to_string(count) + '\n';
        }
    }
}

void appendCounters(std::string& out, const PageCounts& counts) {
    appendFamily(out, "tovaquill_page_requests_total", "counter",
                 "Requests the page answered, by route and status class.");
    for (int route = 0; route < kPageRouteCount; ++route) {
        for (int status = 0; status < kStatusClassCount; ++status) {
            appendSeries(out, "tovaquill_page_requests_total",
                         {{"route", kRouteLabels[route]}, {"status", kStatusLabels[status]}});
            out += std::to_string(counts.requests[route][status]) + '\n';
        }
    }
    appendFamily(out, "tovaquill_page_refused_connections_total", "counter",
                 "Connections the page closed before any route saw their request: one over a "
                 "limit, or the oldest waiting when too many were open.");
    for (int reason = 0; reason < kRefusalCount; ++reason) {
        appendSeries(out, "tovaquill_page_refused_connections_total",
                     {{"reason", kRefusalLabels[reason]}});
        out += std::to_string(counts.refused[reason]) + '\n';
    }
}

} // namespace

void appendLabelValue(std::string& out, std::string_view bytes) {
    out += '"';
    while (!bytes.empty()) {
        const size_t length = sequenceLength(bytes);
        if (length == 0) {
            out += "\xEF\xBF\xBD";
            bytes.remove_prefix(1);
            continue;
        }
        const char c = bytes[0];
        if (c == '\\')
            out += "\\\\";
        else if (c == '"')
            out += "\\\"";
        else if (c == '\n')
            out += "\\n";
        else
            out.append(bytes.substr(0, length));
        bytes.remove_prefix(length);
    }
    out += '"';
}

PageRoute pageRouteOf(std::string_view path) {
    if (path == "/teams.json")
        return PageRoute::TeamsJson;
    if (path == "/projector.json")
        return PageRoute::ProjectorJson;
    if (path == "/story.json")
        return PageRoute::StoryJson;
    if (path == "/teams.csv")
        return PageRoute::TeamsCsv;
    if (path == "/metrics")
        return PageRoute::Metrics;
    for (size_t i = 0; i < PageFileCount; ++i) {
        if (path == PageFiles[i].path)
            return PageRoute::Files;
    }
    return PageRoute::Other;
}

void countRequest(std::string_view path, int status) {
    const int statusClass = status / 100 - 2;
    if (statusClass < 0 || statusClass >= kStatusClassCount)
        return;
    requestCounters[static_cast<int>(pageRouteOf(path))][statusClass].fetch_add(
        1, std::memory_order_relaxed);
}

void countRefusal(Refusal refusal) {
    refusalCounters[static_cast<int>(refusal)].fetch_add(1, std::memory_order_relaxed);
}

void countRefusedStatus(int status) {
    switch (status) {
    case 414:
        countRefusal(Refusal::LineTooLong);
        break;
    case 431:
        countRefusal(Refusal::HeadTooLarge);
        break;
    case 413:
        countRefusal(Refusal::BodyTooLarge);
        break;
    case 411:
        countRefusal(Refusal::LengthRequired);
        break;
    default:
        countRefusal(Refusal::Bad);
        break;
    }
}

PageCounts pageCounts() {
    PageCounts counts;
    for (int route = 0; route < kPageRouteCount; ++route) {
        for (int status = 0; status < kStatusClassCount; ++status)
            counts.requests[route][status] =
                requestCounters[route][status].load(std::memory_order_relaxed);
    }
    for (int reason = 0; reason < kRefusalCount; ++reason)
        counts.refused[reason] = refusalCounters[reason].load(std::memory_order_relaxed);
    return counts;
}

std::string metricsText(const MetricsInput& input) {
    std::string out;
    appendFamily(out, "tovaquill_page_read_failing", "gauge",
                 "1 while the page's latest read of the teams failed; what it shows is then "
                 "its last good read.");
    out += "tovaquill_page_read_failing ";
    out += input.readFailing ? "1\n" : "0\n";
    if (input.view != nullptr) {
        appendFamily(out, "tovaquill_page_seconds_since_good_read", "gauge",
                     "Seconds since the page's last read of the teams that worked began.");
        out += "tovaquill_page_seconds_since_good_read ";
        appendNumber(out, input.secondsSinceRead);
        out += '\n';
        const TeamsView& view = *input.view;
        appendTeams(out, view);
        if (view.conflicts.known) {
            appendFamily(out, "tovaquill_conflicts", "gauge",
                         "Conflicts the teams database keeps: moves confirmed from an "
                         "out-of-date copy, welcomes whose name was taken meanwhile.");
            out += "tovaquill_conflicts " + std::to_string(view.conflicts.count) + '\n';
        }
        if (view.kiosksKnown)
            appendKiosks(out, view, input.secondsSinceRead);
    }
    appendCounters(out, input.counts);
    return out;
}

std::string metricsAnswer() {
    const ViewAnswer answer = viewAnswer();
    MetricsInput input;
    input.view = answer.view.get();
    input.readFailing = answer.failing;
    if (answer.view)
        input.secondsSinceRead =
            std::chrono::duration<double>(PageClock::now() - answer.readAt).count();
    input.counts = pageCounts();
    return metricsText(input);
}
