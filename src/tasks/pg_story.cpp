// A team's story from the database: its row, the moves kept of it (by the
// index of moves by team) and the conflicts under its name.
#include "tasks/team_story.h"

#include "teams/pg_link.h"
#include "teams/pg_rows.h"
#include "teams/pg_schema.h"

#include <cstdlib>

namespace {

// For text-format results only. PQgetvalue gives an empty string for NULL, which reads as 0 here,
// so a column where the two differ needs a separate null test.
int32_t intAt(const PGresult* rows, int row, int column) {
    return static_cast<int32_t>(std::strtol(PQgetvalue(rows, row, column), nullptr, 10));
}

// Counts and epoch seconds are bigint in the queries, and long has only 32 bits on some platforms,
// hence strtoll.
int64_t bigintAt(const PGresult* rows, int row, int column) {
    return std::strtoll(PQgetvalue(rows, row, column), nullptr, 10);
}

// The first team carrying the name, as a kiosk's log-in finds it; the
// count is of every team carrying it.
bool readTeam(PgLink& link, int version, const std::string& suffix, const std::string& word,
              TeamStory& story) {
    // The window count is worked out before LIMIT applies: with three teams of the same name, one
    // row comes back and its count is 3. Below version 2 a typed NULL takes the place of
    // finished_at, so column 2 exists either way.
    const std::string sql =
        "SELECT id, count(*) OVER ()," +
        std::string(version >= 2 ? " floor(extract(epoch FROM finished_at))::bigint"
                                 : " NULL::bigint") +
        " FROM teams WHERE suffix = $1::integer AND word_index = $2::integer ORDER BY id LIMIT 1";
    PgResult first = pgRun(link, sql.c_str(), {suffix.c_str(), word.c_str()});
    if (!first)
        return false;
    // No such team is a good answer, not a failure: the result is true and story.found stays
    // false.
    if (PQntuples(first.get()) == 0)
        return true;
    const std::string id = PQgetvalue(first.get(), 0, 0);
    story.carriers = static_cast<size_t>(bigintAt(first.get(), 0, 1));
    // False both for a team without a finishing time and for a schema that does not record one.
    story.finishedAtKnown = !PQgetisnull(first.get(), 0, 2);
    story.finishedAt = story.finishedAtKnown ? bigintAt(first.get(), 0, 2) : 0;
    // This row is fetched in binary for teamFromRow, so intAt and bigintAt, which parse text,
    // cannot be used on it.
    PgResult row = pgRun(link, "SELECT " TEAM_COLUMNS " FROM teams WHERE id = $1::bigint",
                         {id.c_str()}, /*binary=*/true);
    // The id has just been read, so anything but exactly one row counts as a failed read.
    if (!row || PQntuples(row.get()) != 1)
        return false;
    int64_t key = 0;
    story.team = teamFromRow(row.get(), 0, key);
    story.team.storeKey = key;
    story.found = true;
    return true;
}

// Needs the storeKey that readTeam put into the story, so it may run only once a team was found.
bool readMoves(PgLink& link, TeamStory& story) {
    const std::string id = std::to_string(story.team.storeKey);
    PgResult rows = pgRun(link,
                          "SELECT kiosk_name, welcome, from_task, to_task,"
                          " floor(extract(epoch FROM confirmed_at))::bigint,"
                          " floor(extract(epoch FROM written_at))::bigint"
                          " FROM moves WHERE team = $1::bigint ORDER BY id",
                          {id.c_str()});
    if (!rows)
        return false;
    const PGresult* r = rows.get();
    for (int row = 0; row < PQntuples(r); ++row) {
        StoryMove move;
        move.kioskName = PQgetvalue(r, row, 0);
        // In text format a boolean comes back as "t" or "f".
        move.welcome = PQgetvalue(r, row, 1)[0] == 't';
        move.fromTask = intAt(r, row, 2);
        move.toTask = intAt(r, row, 3);
        move.confirmedAt = bigintAt(r, row, 4);
        move.writtenAt = bigintAt(r, row, 5);
        story.moves.push_back(move);
    }
    return true;
}

// Conflicts are kept by name, not by team: a welcome that clashed made none.
bool readConflictsOf(PgLink& link, const std::string& suffix, const std::string& word,
                     CodeName name, TeamStory& story) {
    // found_task may be NULL, so it is asked for twice: once as a flag and once with NULL turned
    // into 0. That keeps a conflict that found task 0 apart from one that found no team. Equal
    // confirmation times fall back on the id, which keeps the order stable.
    PgResult rows = pgRun(link,
                          "SELECT kiosk, kiosk_name, welcome, from_task, to_task,"
                          " found_task IS NOT NULL, coalesce(found_task, 0),"
                          " floor(extract(epoch FROM confirmed_at))::bigint FROM conflicts"
                          " WHERE suffix = $1::integer AND word_index = $2::integer"
                          " ORDER BY confirmed_at, id",
                          {suffix.c_str(), word.c_str()});
    if (!rows)
        return false;
    const PGresult* r = rows.get();
    for (int row = 0; row < PQntuples(r); ++row) {
        Conflict conflict;
        conflict.name = name;
        conflict.kiosk = PQgetvalue(r, row, 0);
        conflict.kioskName = PQgetvalue(r, row, 1);
        conflict.welcome = PQgetvalue(r, row, 2)[0] == 't';
        conflict.fromTask = intAt(r, row, 3);
        conflict.toTask = intAt(r, row, 4);
        conflict.teamFound = PQgetvalue(r, row, 5)[0] == 't';
        conflict.foundTask = intAt(r, row, 6);
        conflict.confirmedAt = bigintAt(r, row, 7);
        story.conflicts.push_back(conflict);
    }
    return true;
}

} // namespace

// Does for a list in memory what readTeam does in SQL: the first match becomes the story's team
// and every match raises carriers. Moves and conflicts keep their defaults, since a list of teams
// holds neither.
void storyFromTeams(const std::vector<Team>& teams, CodeName name, TeamStory& story) {
    story = TeamStory{};
    for (const Team& team : teams) {
        if (team.codeName != name)
            continue;
        if (story.carriers++ == 0) {
            story.team = team;
            story.found = true;
        }
    }
}

bool readTeamStory(const char* conninfo, CodeName name, TeamStory& story, std::string& failure) {
    story = TeamStory{};
    // The queries take pointers into these two strings, so they are made out here, where they
    // outlast the whole read.
    const std::string suffix = std::to_string(name.suffix);
    const std::string word = std::to_string(name.wordIndex);
    return pgReadSnapshot(conninfo, "the team's story", failure, [&](PgLink& link, int version) {
        if (!readTeam(link, version, suffix, word, story))
            return false;
        // Below version 3 the story ends with the team's row, and that still counts as success;
        // storyKept tells the caller why there are no moves or conflicts.
        story.storyKept = version >= 3;
        if (!story.storyKept)
            return true;
        // Asked beforehand because a SELECT without the right would fail as an ordinary query
        // error; this way the failure text can name the missing grant.
        PgResult allowed = pgRun(link, "SELECT has_table_privilege('moves', 'SELECT')");
        if (!allowed)
            return false;
        if (PQgetvalue(allowed.get(), 0, 0)[0] != 't') {
            failure = "this role may not read the teams' stories: GRANT SELECT ON moves to it";
            return false;
        }
        // Without a team there is no key to look up moves by, so they are skipped, but conflicts
        // are kept by name and are read even then. If the moves cannot be read, the conflicts are
        // not tried.
        return (!story.found || readMoves(link, story)) &&
               readConflictsOf(link, suffix, word, name, story);
    });
}
