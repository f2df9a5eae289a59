// The organiser's page's data: a TeamsView as one JSON object of counts and,
// per section, only the first teams, so 100,000 teams make a small answer;
// the projector's, which names no team in play; and a team's story.
// Team texts are data to the page: every string escapes <, > and & and the
// control characters, and bytes that are no UTF-8 become U+FFFD.
#pragma once

#include "tasks/teams_view.h"

#include <cstddef>
#include <string>
#include <string_view>

// Teams listed per section of the page; the rest are counted.
constexpr size_t kPageListLength = 40;

// Kiosks not heard of for longer than this are marked silent.
constexpr double kKioskSilentSeconds = 30;

std::string organiserJson(const TeamsView& view, size_t listLength = kPageListLength);

// What the projector shows, for anyone to load: no code name of a team in
// play. The totals, per relationship how many teams are at each task, the
// hall of fame without the finished teams whose name a team in play carries,
// the latest moves without names, and the kiosks.
std::string projectorJson(const TeamsView& view, size_t listLength = kPageListLength);

struct TeamStory;

// A team's story for the organiser's desk: where it stands, its task in the
// event's words, and what the store kept of it.
std::string storyJson(const TeamStory& story, bool fromDatabase);

// `bytes` as a quoted JSON string, safe to put anywhere in a page.
void appendJsonString(std::string& out, std::string_view bytes);
