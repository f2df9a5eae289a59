// The organiser's page's /metrics, in Prometheus's text format (0.0.4), for
// a venue's monitoring: the kiosks' last report and merge, the teams per
// relationship and place, the conflicts, whether the store can be read, and
// the page's own requests and refusals. It names no team: a code name is a
// team's key.
#pragma once

#include "tasks/teams_view.h"

#include <cstdint>
#include <string>
#include <string_view>

constexpr const char* kMetricsContentType = "text/plain; version=0.0.4; charset=utf-8";

// Where a request went, for its counter.
enum class PageRoute { Files, TeamsJson, ProjectorJson, StoryJson, TeamsCsv, Metrics, Other };
constexpr int kPageRouteCount = 7;
// 2xx to 5xx.
constexpr int kStatusClassCount = 4;

// Why the connection room refused a connection before any route saw it.
enum class Refusal { LineTooLong, HeadTooLarge, BodyTooLarge, LengthRequired, Bad, TooManyOpen };
constexpr int kRefusalCount = 6;

PageRoute pageRouteOf(std::string_view path);

// Counted by every thread that answers: process-wide atomics.
void countRequest(std::string_view path, int status);
void countRefusal(Refusal refusal);
// The room's own refusal of a request over a limit: 414, 431, 413, 411 or 400.
void countRefusedStatus(int status);

struct PageCounts {
    uint64_t requests[kPageRouteCount][kStatusClassCount] = {};
    uint64_t refused[kRefusalCount] = {};
};
PageCounts pageCounts();

// What the text is made of.
struct MetricsInput {
    const TeamsView* view = nullptr; // the last read that worked; null: none yet
    double secondsSinceRead = 0;     // since that read began
    bool readFailing = false;        // the latest read failed
    PageCounts counts;
};

std::string metricsText(const MetricsInput& input);

// `bytes` as a label value, quotes included: backslash, double quote and line
// feed escaped, bytes that are no UTF-8 as U+FFFD, which Prometheus demands.
void appendLabelValue(std::string& out, std::string_view bytes);

// The text of the page's latest read (organiser_snapshot) and of the
// counters now.
std::string metricsAnswer();
