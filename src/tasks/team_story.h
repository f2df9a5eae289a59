// A team's story, for the organiser's desk: the team a code name logs in
// as, and from a database every welcome and move it kept of that team, with
// its kiosk and time, and the conflicts under its name. Read only, in one
// snapshot.
#pragma once

#include "teams/code_words.h"
#include "teams/pg_conflicts.h"
#include "teams/team_list.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct StoryMove {
    std::string kioskName;
    bool welcome = false;
    int32_t fromTask = 0;
    int32_t toTask = 0;      // -1: the end of the chain
    int64_t confirmedAt = 0; // unix seconds: when its players saw it
    int64_t writtenAt = 0;   // unix seconds: when it reached the database
};

struct TeamStory {
    bool found = false;
    Team team;           // the first team carrying the name: the one a kiosk logs in as
    size_t carriers = 0; // teams carrying the name, that one included
    bool finishedAtKnown = false;
    int64_t finishedAt = 0; // unix seconds
    // Tables of version 3 keep stories; a team made before, or imported,
    // has no rows.
    bool storyKept = false;
    std::vector<StoryMove> moves;    // oldest first
    std::vector<Conflict> conflicts; // under its name, oldest first
};

// The first team in `teams` (a save file's, in file order) carrying `name`,
// and how many carry it.
void storyFromTeams(const std::vector<Team>& teams, CodeName name, TeamStory& story);

// The story of the team called `name` in the database at `conninfo`, read
// in one read-only transaction with SELECT alone. False with `failure`
// naming what failed; a name no team carries is found == false.
bool readTeamStory(const char* conninfo, CodeName name, TeamStory& story, std::string& failure);
