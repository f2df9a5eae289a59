#include "teams/pg_visits.h"

#include "teams/pg_rows.h"
#include "teams/pg_schema.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Naming and making a team in one message, so the create lock is held for
// the server's work alone, never across a round trip; the naming statement
// is prepared once per connection, as planning it took longer than running
// it, and was done with the lock held. The statements of one message run as
// one transaction whose end releases the lock; in READ COMMITTED each takes
// its own snapshot, so the second, taken once the lock is held, sees every
// team made by whoever held it before. The walk starts at the recorded hint,
// before which every name is taken, and steps over names taken since (teams
// imported out of order) and names leased to kiosks; damaged teams' names
// count, as in the save file's index. Written so that each step is one index
// probe and the plan's estimate stays small: an EXISTS became a hash of the
// whole table, and a large estimate had the server compile the statement
// (JIT) for half a second. A server that runs it after $2 (the moment the
// kiosk stops waiting, by the server's clock) makes nothing: a frozen server
// that wakes must not make a team its players were never given.
constexpr const char* kCreateStatement = "tovaquill_create_team";

const char* const kMadeNothing = "no team was made before the kiosk stopped waiting";

const std::string& createSql() {
    static const std::string sql =
        pgFreeNameWalkSql() +
        ", free AS (SELECT max(place) AS place FROM walk"
        " WHERE clock_timestamp() < to_timestamp($2::float8)),"
        " made AS (INSERT INTO teams (reserved, word_index, suffix, task_index, task_counter)"
        " SELECT 0, place % 200, place / 200, $1::integer, 1 FROM free WHERE place IS NOT NULL"
        " RETURNING id, word_index, suffix),"
        " hint AS (UPDATE teams_meta SET first_free = (SELECT place + 1 FROM free)"
        " WHERE EXISTS (SELECT 1 FROM made)),"
        " token AS (INSERT INTO welcomes (kiosk, token, team) SELECT $3::text, $4::bigint, id"
        " FROM made ON CONFLICT (kiosk) DO UPDATE SET token = EXCLUDED.token,"
        " team = EXCLUDED.team),"
        " story AS (INSERT INTO moves (team, kiosk, kiosk_name, welcome, from_task, to_task,"
        " confirmed_at) SELECT id, $3::text, $5::text, true, $1::integer, $1::integer, now()"
        " FROM made)"
        " SELECT id, word_index, suffix FROM made";
    return sql;
}

} // namespace

bool pgCreateTeam(PgLink& link, const WelcomeToken& token, int32_t firstTask, double deadline,
                  Team& made) {
    PgResult row;
    // Once more when the server ended the connection just before: the new
    // one had no such statement, so nothing was made.
    for (int attempt = 0; attempt < 2 && !row; ++attempt) {
        if (!pgPrepare(link, kCreateStatement, createSql()) || !pgReadServerClock(link))
            return false;
        char until[40];
        snprintf(until, sizeof until, "%.3f", deadline + link.serverAhead);
        const std::string sql = pgLockSql(kCreateLock) + "; EXECUTE " + kCreateStatement + "(" +
                                std::to_string(firstTask) + ", " + until + ", " +
                                pgQuoted(token.kiosk) + ", " + std::to_string(token.number) + ", " +
                                pgQuoted(token.kioskName) + ")";
        row = pgRun(link, sql.c_str());
        if (!row && pgPrepared(link, kCreateStatement))
            return false; // failed on the connection that has it: no retry mends that
    }
    if (!row)
        return false;
    if (PQntuples(row.get()) != 1) {
        link.lastError = kMadeNothing;
        return false;
    }
    made = Team{};
    made.reserved = 0;
    made.codeName =
        CodeName{std::stoi(PQgetvalue(row.get(), 0, 1)), std::stoi(PQgetvalue(row.get(), 0, 2))};
    made.taskIndex = firstTask;
    made.taskCounter = 1;
    made.storeKey = std::stoll(PQgetvalue(row.get(), 0, 0));
    return true;
}

bool pgMadeNothing(const PgLink& link) {
    // A connection still open means the server answered: an error it sent
    // (a lock it could not take, say) undid the transaction with the team.
    return link.conn != nullptr || link.lastError == kMadeNothing;
}

bool pgTakeBackWelcome(PgLink& link, const WelcomeToken& token, bool& takenBack) {
    takenBack = false;
    const std::string number = std::to_string(token.number);
    PgResult row = pgRun(link, "SELECT team FROM welcomes WHERE kiosk = $1 AND token = $2",
                         {token.kiosk.c_str(), number.c_str()});
    if (!row)
        return false;
    if (PQntuples(row.get()) == 0)
        return true; // it never reached the server, or made nothing
    takenBack = true;
    return pgTakeBackTeam(link, std::strtoll(PQgetvalue(row.get(), 0, 0), nullptr, 10));
}

bool pgTakeBackTeam(PgLink& link, int64_t id) {
    const std::string key = std::to_string(id);
    // Its name goes back to the walk; the copies hear of it from teams_gone.
    return pgTransaction(link, [&] {
        return pgDo(link, pgLockSql(kCreateLock).c_str()) &&
               pgDo(link,
                    "WITH gone AS (DELETE FROM teams WHERE id = $1"
                    " RETURNING id, suffix::bigint * 200 + word_index AS place),"
                    " hint AS (UPDATE teams_meta SET first_free = least(first_free,"
                    " (SELECT place FROM gone)) WHERE EXISTS (SELECT 1 FROM gone))"
                    " INSERT INTO teams_gone (id) SELECT id FROM gone ON CONFLICT DO NOTHING",
                    {key.c_str()});
    });
}

PgFound pgFindTeam(PgLink& link, CodeName name, Team& found) {
    const std::string word = std::to_string(name.wordIndex);
    const std::string suffix = std::to_string(name.suffix);
    PgResult row = pgRun(link,
                         "SELECT " TEAM_COLUMNS " FROM teams WHERE suffix = $1 AND"
                         " word_index = $2 ORDER BY id LIMIT 1",
                         {suffix.c_str(), word.c_str()}, /*binary=*/true);
    if (!row)
        return PgFound::Failed;
    if (PQntuples(row.get()) == 0)
        return PgFound::None;
    int64_t id = 0;
    found = teamFromRow(row.get(), 0, id);
    found.storeKey = id;
    return PgFound::Found;
}

bool pgWriteMove(PgLink& link, const JournalEntry& move) {
    const std::string id = std::to_string(move.teamId);
    const std::string from = std::to_string(move.fromTask);
    const std::string to = std::to_string(move.toTask);
    return pgDo(link,
                "UPDATE teams SET task_index = $3, task_counter = task_counter + 1,"
                " finished_at = CASE WHEN $3 = -1 THEN now() END"
                " WHERE id = $1 AND task_index = $2 AND damaged_line IS NULL",
                {id.c_str(), from.c_str(), to.c_str()});
}
