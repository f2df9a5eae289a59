#include "teams/postgres_store.h"

#include "teams/pg_link.h"
#include "teams/pg_rows.h"
#include "teams/pg_schema.h"
#include "teams/pg_tasks.h"
#include "teams/save_file.h"

#include <cstdio>
#include <deque>
#include <string>
#include <unordered_map>

namespace {

// A team's move from the task this kiosk showed to the next one, written
// only if the team is still at that task.
struct Move {
    int64_t id;
    int32_t position;
    int32_t fromTask;
    int32_t toTask;
};

struct PostgresStore final : TeamStore {
    PgLink link;
    std::vector<int64_t> idAt; // TeamList position -> row id
    std::unordered_map<int64_t, int32_t> positionOf;
    std::deque<Move> owed; // confirmed progress not written yet
    bool outageReported = false;

    ~PostgresStore() override { pgClose(link); } // a store dropped without finish()

    void load() override;
    int32_t create(int32_t firstTask) override;
    FindResult find(const std::string& text, int32_t& position) override;
    void advance(int32_t position, int32_t shownTask, int32_t nextTask) override;
    void savePoint() override { writeOwed(); }
    void finish() override;
    bool agreeOnTasks(const std::string& fingerprint) override;

    int32_t keep(const Team& team, int64_t id);
    bool writeOwed();
    bool owes(int64_t id) const;
    void refresh(int64_t id);
    bool failed();
    void reached();
};

// Once per outage: the kiosk carries on, and says so.
bool PostgresStore::failed() {
    if (!outageReported) {
        fprintf(stderr,
                "tovaquill: the teams database cannot be used right now (%s); the kiosk "
                "carries on and keeps confirmed progress until it is back\n",
                link.lastError.c_str());
        fflush(stderr);
        outageReported = true;
    }
    return false;
}

void PostgresStore::reached() {
    if (!outageReported)
        return;
    fprintf(stderr, "tovaquill: the teams database can be used again\n");
    fflush(stderr);
    outageReported = false;
}

int32_t PostgresStore::keep(const Team& team, int64_t id) {
    const auto known = positionOf.find(id);
    if (known != positionOf.end()) {
        if (!owes(id))
            TeamList[static_cast<size_t>(known->second)] = team;
        return known->second;
    }
    const auto position = static_cast<int32_t>(TeamList.size());
    TeamList.push_back(team);
    idAt.push_back(id);
    positionOf.emplace(id, position);
    return position;
}

void PostgresStore::load() {
    TeamList.clear();
    idAt.clear();
    positionOf.clear();
    PgResult rows = pgAllTeams(link);
    if (!rows) {
        failed();
        return;
    }
    const int count = PQntuples(rows.get());
    const size_t room = static_cast<size_t>(count) + static_cast<size_t>(count) / 4 + 64;
    TeamList.reserve(room);
    idAt.reserve(room);
    positionOf.reserve(room);
    std::string trace;
    trace.reserve(kTraceChunk + 64);
    for (int row = 0; row < count; ++row) {
        int64_t id = 0;
        const Team read = teamFromRow(rows.get(), row, id);
        traceLoadedTeam(trace, TeamList[static_cast<size_t>(keep(read, id))], stdout);
    }
    fwrite(trace.data(), 1, trace.size(), stdout);
    fflush(stdout);
}

// Naming and making a team in one message, so the create lock is held for
// the server's work alone, never across a round trip. The statements of one
// message run as one transaction whose end releases the lock; in READ
// COMMITTED each takes its own snapshot, so the second, taken once the lock
// is held, sees every team made by whoever held it before. The walk starts
// at the recorded hint, before which every name is taken, and steps over
// names taken since (teams imported out of order); damaged teams' names
// count, as in the save file's index. Written so that each step is one
// index probe and the plan's estimate stays small: an EXISTS became a hash
// of the whole table, and a large estimate had the server compile the
// statement (JIT) for half a second.
std::string createSql(int32_t firstTask) {
    return pgLockSql(kCreateLock) +
           ";"
           "WITH RECURSIVE walk(place) AS ("
           " (SELECT first_free FROM teams_meta LIMIT 1)"
           " UNION ALL SELECT place + 1 FROM walk WHERE (SELECT true FROM teams"
           " WHERE suffix = (place / 200)::integer AND word_index = (place % 200)::integer"
           " LIMIT 1)),"
           " free AS (SELECT max(place) AS place FROM walk),"
           " made AS (INSERT INTO teams (reserved, word_index, suffix, task_index, task_counter)"
           " SELECT 0, place % 200, place / 200, " +
           std::to_string(firstTask) +
           ", 1 FROM free RETURNING id, word_index, suffix),"
           " hint AS (UPDATE teams_meta SET first_free = (SELECT place + 1 FROM free))"
           " SELECT id, word_index, suffix FROM made";
}

int32_t PostgresStore::create(int32_t firstTask) {
    static_assert(kCodeWordCount == 200, "the naming walk's SQL counts 200 words a suffix");
    PgResult made = pgRun(link, createSql(firstTask).c_str());
    if (!made || PQntuples(made.get()) != 1) {
        failed();
        return -1;
    }
    reached();
    Team team;
    team.reserved = 0;
    team.codeName =
        CodeName{std::stoi(PQgetvalue(made.get(), 0, 1)), std::stoi(PQgetvalue(made.get(), 0, 2))};
    team.taskIndex = firstTask;
    team.taskCounter = 1;
    return keep(team, std::stoll(PQgetvalue(made.get(), 0, 0)));
}

FindResult PostgresStore::find(const std::string& text, int32_t& position) {
    CodeName name;
    if (!parseCodeName(text, name))
        return FindResult::NotACode;
    writeOwed(); // a copy read back must not be older than this kiosk's own progress
    const std::string word = std::to_string(name.wordIndex);
    const std::string suffix = std::to_string(name.suffix);
    PgResult row = pgRun(link,
                         "SELECT " TEAM_COLUMNS " FROM teams WHERE suffix = $1 AND"
                         " word_index = $2 ORDER BY id LIMIT 1",
                         {suffix.c_str(), word.c_str()}, /*binary=*/true);
    if (!row) {
        failed();
        return FindResult::Unreachable;
    }
    reached();
    if (PQntuples(row.get()) == 0)
        return noSuchTeam();
    int64_t id = 0;
    const Team read = teamFromRow(row.get(), 0, id);
    position = keep(read, id);
    return FindResult::Found;
}

bool PostgresStore::owes(int64_t id) const {
    for (const Move& move : owed) {
        if (move.id == id)
            return true;
    }
    return false;
}

// Another kiosk moved the team first: take the database's word for it.
void PostgresStore::refresh(int64_t id) {
    const std::string key = std::to_string(id);
    PgResult row = pgRun(link, "SELECT " TEAM_COLUMNS " FROM teams WHERE id = $1", {key.c_str()},
                         /*binary=*/true);
    if (row && PQntuples(row.get()) == 1) {
        int64_t same = 0;
        const Team read = teamFromRow(row.get(), 0, same);
        keep(read, id);
    }
}

void PostgresStore::advance(int32_t position, int32_t shownTask, int32_t nextTask) {
    if (position < 0 || static_cast<size_t>(position) >= idAt.size())
        return;
    Team& team = TeamList[static_cast<size_t>(position)];
    team.taskIndex = nextTask;
    ++team.taskCounter;
    owed.push_back(Move{idAt[static_cast<size_t>(position)], position, shownTask, nextTask});
    writeOwed();
}

bool PostgresStore::writeOwed() {
    if (owed.empty())
        return true; // nothing asked of the database, so nothing learnt of it
    while (!owed.empty()) {
        const Move move = owed.front();
        const std::string id = std::to_string(move.id);
        const std::string from = std::to_string(move.fromTask);
        const std::string to = std::to_string(move.toTask);
        PgResult moved = pgRun(link,
                               "UPDATE teams SET task_index = $3, task_counter = task_counter + 1"
                               " WHERE id = $1 AND task_index = $2 AND damaged_line IS NULL"
                               " RETURNING task_counter",
                               {id.c_str(), from.c_str(), to.c_str()});
        if (!moved)
            return failed();
        owed.pop_front();
        if (owes(move.id))
            continue; // the copy is ahead of the database until the rest is written
        if (PQntuples(moved.get()) == 0)
            refresh(move.id);
        else
            TeamList[static_cast<size_t>(move.position)].taskCounter =
                std::stoi(PQgetvalue(moved.get(), 0, 0));
    }
    reached();
    return true;
}

void PostgresStore::finish() {
    if (!writeOwed()) {
        std::string names;
        for (const Move& move : owed) {
            names += names.empty() ? "" : ", ";
            names += formatCodeName(TeamList[static_cast<size_t>(move.position)].codeName);
            names += " (task " + std::to_string(move.fromTask) + " confirmed)";
        }
        fprintf(stderr, "tovaquill: progress not written to the teams database: %s\n",
                names.c_str());
        fflush(stderr);
    }
    pgClose(link);
}

} // namespace

bool PostgresStore::agreeOnTasks(const std::string& fingerprint) {
    std::string recorded;
    switch (agreePgTasks(link, fingerprint, recorded)) {
    case TasksAgreement::Agreed:
        return true;
    case TasksAgreement::Differs:
        fprintf(stderr,
                "tovaquill: TOVAQUILL_TEAMS: this kiosk's tasks (fingerprint %s) are not the ones "
                "the other kiosks of the teams database show (%s); give every kiosk the same "
                "tasks file, or run 'tovaquill-teams --forget-tasks' with this TOVAQUILL_TEAMS "
                "to let the next kiosk that starts record its own\n",
                fingerprint.c_str(), recorded.c_str());
        break;
    case TasksAgreement::Failed:
        fprintf(stderr,
                "tovaquill: TOVAQUILL_TEAMS: cannot compare the tasks with the teams "
                "database: %s\n",
                recorded.c_str());
        break;
    }
    fflush(stderr);
    return false;
}

std::unique_ptr<TeamStore> openPostgresStore(const char* conninfo) {
    auto store = std::make_unique<PostgresStore>();
    std::string failure;
    if (pgOpen(store->link, conninfo, failure) && preparePgSchema(store->link, failure))
        return store; // else the store's end closes the connection
    fprintf(stderr, "tovaquill: TOVAQUILL_TEAMS: %s\n", failure.c_str());
    fflush(stderr);
    return nullptr;
}
