// The organiser's page's data: a TeamsView as one JSON object of counts and,
// per section, only the first teams, so 100,000 teams make a small answer.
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

// `bytes` as a quoted JSON string, safe to put anywhere in a page.
void appendJsonString(std::string& out, std::string_view bytes);
