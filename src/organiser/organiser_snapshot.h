// The page's JSON, kept ready by a reader thread of its own: a request never
// waits for the store while pages keep asking, however many teams there are,
// and several open pages cost one read a second between them. Nobody asking
// for a while, the reader rests, and the next request waits for a fresh read.
// While the store cannot be read, the answer is the last one read, marked
// with the time of that read and why. The CSV of every team is read at most
// once in a few seconds, however many ask; a team's story is read when
// asked, a few at a time.
#pragma once

#include "organiser/organiser_page.h"
#include "tasks/teams_view.h"

#include <chrono>
#include <memory>
#include <string>

using PageClock = std::chrono::steady_clock;

// While requests come, the reader reads this long after its last read began;
// the page polls every 2 s, so a change shows within about 4 s.
constexpr auto kReadEvery = std::chrono::seconds(1);
// This long without a request, the reader rests, and the next request waits
// for a read that begins after it.
constexpr auto kRestAfter = std::chrono::seconds(10);

// When the reader read and was asked, on the steady clock.
struct ReadTimes {
    PageClock::time_point readAt{};     // the latest read began
    PageClock::time_point askedAt{};    // the latest request
    PageClock::time_point waitedFrom{}; // a request waits for a read begun after this
};

// Whether the reader reads now: a request waits for it, or requests came
// within kRestAfter and its last read began kReadEvery ago.
bool readWanted(const ReadTimes& times, PageClock::time_point now);

// Whether a request made `now` waits for a fresh read: none came for
// kRestAfter (or none ever did). Else the latest answer is at most about a
// second and a read old, as the reader kept reading while requests came.
bool answerWaits(const ReadTimes& times, PageClock::time_point now);

// What the page shows of `store` now; false with `failure` set.
bool readPageView(const PageStore& store, TeamsView& view, std::string& failure);

void startSnapshots(const PageStore& store);
void stopSnapshots();

enum class PageView {
    Organiser, // every part, with the teams' names
    Projector, // no code name of a team in play
};

// The view's JSON begins with when its teams were read and whether the store
// can be read now: {"readAt": milliseconds since 1970, "unreadable": null, or
// why the latest read failed, ...}; the teams are then the last ones read.
struct PageAnswer {
    bool ok = false; // false: nothing was ever read; json is {"error": why}
    std::shared_ptr<const std::string> json;
};

// The latest answer, at most a second or two old while pages keep asking.
PageAnswer pageAnswer(PageView view);

// The view of the latest read that worked (null: none yet) and when it
// began, and whether the latest read failed, for the metrics.
struct ViewAnswer {
    std::shared_ptr<const TeamsView> view;
    PageClock::time_point readAt{};
    bool failing = true;
};
ViewAnswer viewAnswer();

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
