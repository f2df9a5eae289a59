// Where the teams live: the save file of a single kiosk, or a PostgreSQL
// database that several kiosks share. Screens, the confirmation and the main
// loop go through this interface only, and it never makes them wait: a
// question is asked, and its answer is polled from the frame loop until it
// comes. The save file answers at once; the database answers from a worker
// thread when the server does.
#pragma once

#include "teams/team_list.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

enum class StoreOutcome {
    Pending,     // no answer yet
    Made,        // `team` is the new team
    Found,       // `team` is the first team carrying the name, with a task to do
    Finished,    // `team` carries the name but has no task left (or is damaged)
    NoSuchTeam,  // a code name no team carries; "ERRRRRR" printed
    NotACode,    // the text is no code name; nothing printed
    Unreachable, // the store cannot be asked right now
};

// The one form every question is answered in. `team.storeKey` names the team
// to its store for a later advance.
struct StoreAnswer {
    StoreOutcome outcome = StoreOutcome::Pending;
    Team team;
};

// Names one question; a store answers only the newest it was asked.
using StoreQuestion = uint64_t;

struct TeamStore {
    virtual ~TeamStore() = default;

    // Start-up, after the tasks are read: every kiosk of a shared store must
    // show the same tasks, so a team's task number means one text wherever it
    // logs in. The first kiosk records `fingerprint`, and a shared store keeps
    // `tasksText` beside it (the tasks file in play, whole; "" keeps the
    // fingerprint alone), so the organiser's tools name teams in the event's
    // words wherever they run. False, after one line on standard error, when
    // the store can never be used as it is set (it holds other tasks, is of
    // another shape, refuses the log-in...). A store that cannot be reached
    // for now is no reason to refuse.
    virtual bool start(const std::string& fingerprint, const std::string& tasksText) = 0;

    // Start-up, with the display set: loads every team, printing a "loading
    // line " for each, and returns how many. A shared store out of reach
    // loads them (with their lines) as soon as it answers.
    virtual size_t load() = 0;

    // Asks for a team with the first free code name over all teams in the
    // store, at `firstTask`.
    virtual StoreQuestion askCreate(int32_t firstTask) = 0;

    // Asks for the first team (in creation order) carrying the typed name.
    virtual StoreQuestion askFind(const std::string& text) = 0;

    // The answer to `question`; Pending until it comes. A question that is
    // not the newest is never answered: a visit that moved on hears nothing.
    virtual StoreAnswer answer(StoreQuestion question) = 0;

    // `team` confirmed `shownTask`: it moves on to `nextTask` (-1: finished),
    // or, a lone player's team that found its partner, from the partner
    // search to the first task of its chain. `team` is changed at once; the
    // store's counter rises once, whichever kiosk confirms first, and a team
    // no longer at `shownTask` stays as it is. Kept on this kiosk's disk
    // until written, so nothing confirmed is lost.
    virtual void advance(Team& team, int32_t shownTask, int32_t nextTask) = 0;

    // True once every move advanced so far is on this kiosk's disk, or was
    // withdrawn because the disk refused it (moveLost). A flush may take
    // longer than a frame, so the players' success waits for this, not the
    // frame.
    virtual bool kept() { return true; }

    // True, once kept, when the last move advanced could not be put on the
    // disk: it was withdrawn, standard error says why, and the players must
    // not see their success.
    virtual bool moveLost() { return false; }

    // Tools and tests only, never the frame loop: waits at most `seconds`
    // for news since the last answer() or kept() that said "not yet" (an
    // answer, a move kept), rather than polling for it.
    virtual void awaitNews(double seconds);

    // Every save point: the file store writes the file.
    virtual void savePoint() = 0;

    // False once the store turned out to be unusable as set (found when a
    // shared store that was out of reach at start-up answered); the reason
    // is on standard error, and the game ends with status 1.
    virtual bool usable() { return true; }

    // Last save point before the process ends (stop signal, operator word):
    // reports on standard error what still could not be written.
    virtual void finish() = 0;
};

// The store the game runs on; set by start-up.
extern TeamStore* teamStore;

// The save file in the working directory (saveFilePath).
std::unique_ptr<TeamStore> makeFileStore();

// From the TOVAQUILL_TEAMS setting: unset or empty gives the file store; a
// PostgreSQL connection string (postgresql://, postgres:// or libpq's
// key=value form) gives the database store, not yet connected (start()
// does). Anything else writes one line on standard error and gives nullptr.
std::unique_ptr<TeamStore> openTeamStore(const char* setting);

// Waits for the answer to `question` for at most `seconds`: for tools and
// tests, never the frame loop.
StoreAnswer awaitAnswer(TeamStore& store, StoreQuestion question, double seconds = 30);
