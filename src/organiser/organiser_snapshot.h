// The page's JSON, kept ready by a reader thread of its own: a request never
// waits for the store while pages keep asking, however many teams there are,
// and several open pages cost one read a second between them. Nobody asking
// for a while, the reader rests, and the next request waits for a fresh read.
// The CSV of every team is read at most once in a few seconds, however many
// ask; a team's story is read when asked, a few at a time.
#pragma once

#include "organiser/organiser_page.h"
#include "tasks/teams_view.h"

#include <memory>
#include <string>

// What the page shows of `store` now; false with `failure` set.
bool readPageView(const PageStore& store, TeamsView& view, std::string& failure);

void startSnapshots(const PageStore& store);
void stopSnapshots();

enum class PageView {
    Organiser, // every part, with the teams' names
    Projector, // no code name of a team in play
};

struct PageAnswer {
    bool ok = false;
    std::shared_ptr<const std::string> json; // the teams, or {"error": why}
};

// The latest answer, at most a second or two old while pages keep asking.
PageAnswer pageAnswer(PageView view);

// Every team as `tovaquill-teams --csv` has them, read anew at most every
// few seconds; text holds why it cannot be read when not ok.
struct CsvAnswer {
    bool ok = false;
    std::shared_ptr<const std::string> text;
};
CsvAnswer csvAnswer();

// The story of the team whose code name is typed as `typed`: 200 and its
// JSON, 404 and {"error": why} for text that is no code name or a name no
// team carries, 503 when the store cannot be read.
struct StoryAnswer {
    int status = 503;
    std::string json;
};
StoryAnswer storyAnswer(const std::string& typed);
