// The page's JSON, kept ready by a reader thread of its own: a request never
// waits for the store while pages keep asking, however many teams there are,
// and several open pages cost one read a second between them. Nobody asking
// for a while, the reader rests, and the next request waits for a fresh read.
#pragma once

#include "app/organiser_page.h"
#include "tasks/teams_view.h"

#include <string>

struct PageAnswer {
    bool ok = false;
    std::string json; // the teams, or {"error": why}
};

// What the page shows of `store` now; false with `failure` set.
bool readPageView(const PageStore& store, TeamsView& view, std::string& failure);

void startSnapshots(const PageStore& store);
void stopSnapshots();

// The latest answer, at most a second or two old while pages keep asking.
PageAnswer pageAnswer();
