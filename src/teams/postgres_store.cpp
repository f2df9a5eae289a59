#include "teams/postgres_store.h"

#include "teams/pg_link.h"
#include "teams/pg_rows.h"
#include "teams/pg_schema.h"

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

// Naming order's place of a code name: suffix * 200 + word.
int64_t placeOf(int32_t word, int32_t suffix) {
    return int64_t{suffix} * kCodeWordCount + word;
}

// Reads of this many taken names at a time while looking for a free one;
// more than one read only after an import of names out of order.
constexpr int kNameWindow = 256;

// The loading lines go out in pieces of this size, as the save file's do.
constexpr size_t kTraceChunk = 64 * 1024;

struct PostgresStore final : TeamStore {
    PgLink link;
    std::vector<int64_t> idAt; // TeamList position -> row id
    std::unordered_map<int64_t, int32_t> positionOf;
    std::deque<Move> owed; // confirmed progress not written yet
    bool outageReported = false;

    void load() override;
    int32_t create(int32_t firstTask) override;
    FindResult find(const std::string& text, int32_t& position) override;
    void advance(int32_t position, int32_t shownTask, int32_t nextTask) override {
        move(position, shownTask, nextTask);
    }
    void startChain(int32_t position, int32_t searchTask, int32_t firstTask) override {
        move(position, searchTask, firstTask);
    }
    void savePoint() override { writeOwed(); }
    void finish() override;

    int32_t keep(const Team& team, int64_t id);
    void move(int32_t position, int32_t fromTask, int32_t toTask);
    bool writeOwed();
    bool owes(int64_t id) const;
    void refresh(int64_t id);
    bool failed();
    void reached();
    bool firstFreePlace(int64_t& place);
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
    PgResult rows =
        pgRun(link, "SELECT " TEAM_COLUMNS " FROM teams ORDER BY id", {}, /*binary=*/true);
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
        const Team& team = TeamList[static_cast<size_t>(keep(read, id))];
        trace += "loading line ";
        if (team.damaged)
            trace += kDamagedName;
        else
            appendCodeName(trace, team.codeName);
        trace += '\n';
        if (trace.size() >= kTraceChunk) {
            fwrite(trace.data(), 1, trace.size(), stdout);
            trace.clear();
        }
    }
    fwrite(trace.data(), 1, trace.size(), stdout);
    fflush(stdout);
}

// Under the create lock: the first place in naming order that no team's
// name holds, damaged teams' names included, as the save file's index has
// it. Starts at the recorded hint, before which every name is taken.
bool PostgresStore::firstFreePlace(int64_t& place) {
    PgResult hint = pgRun(link, "SELECT first_free FROM teams_meta");
    if (!hint || PQntuples(hint.get()) != 1)
        return false;
    place = std::stoll(PQgetvalue(hint.get(), 0, 0));
    for (;;) {
        const std::string suffix = std::to_string(place / kCodeWordCount);
        const std::string word = std::to_string(place % kCodeWordCount);
        PgResult taken = pgRun(link,
                               "SELECT DISTINCT suffix, word_index FROM teams"
                               " WHERE (suffix, word_index) >= ($1::integer, $2::integer)"
                               " AND word_index BETWEEN 0 AND 199"
                               " ORDER BY suffix, word_index LIMIT 256",
                               {suffix.c_str(), word.c_str()});
        if (!taken)
            return false;
        const int count = PQntuples(taken.get());
        for (int row = 0; row < count; ++row) {
            const int64_t at = placeOf(std::stoi(PQgetvalue(taken.get(), row, 1)),
                                       std::stoi(PQgetvalue(taken.get(), row, 0)));
            if (at != place)
                return true;
            ++place;
        }
        if (count < kNameWindow)
            return true;
    }
}

int32_t PostgresStore::create(int32_t firstTask) {
    const std::string lock = "SELECT pg_advisory_xact_lock(" + std::to_string(kLockClass) + ", " +
                             std::to_string(kCreateLock) + ")";
    int64_t place = 0;
    PgResult made;
    const std::string task = std::to_string(firstTask);
    if (pgDo(link, "BEGIN") && pgDo(link, lock.c_str()) && firstFreePlace(place)) {
        const std::string word = std::to_string(place % kCodeWordCount);
        const std::string suffix = std::to_string(place / kCodeWordCount);
        const std::string next = std::to_string(place + 1);
        made = pgRun(link,
                     "WITH made AS (INSERT INTO teams (reserved, word_index, suffix, task_index,"
                     " task_counter) VALUES (0, $1, $2, $3, 1) RETURNING id),"
                     " hint AS (UPDATE teams_meta SET first_free = $4)"
                     " SELECT id FROM made",
                     {word.c_str(), suffix.c_str(), task.c_str(), next.c_str()});
        if (made && !pgDo(link, "COMMIT"))
            made.reset();
    }
    if (!made) {
        const std::string why = link.lastError;
        if (link.conn != nullptr)
            pgDo(link, "ROLLBACK");
        link.lastError = why;
        failed();
        return -1;
    }
    reached();
    Team team;
    team.reserved = 0;
    team.codeName = CodeName{static_cast<int32_t>(place % kCodeWordCount),
                             static_cast<int32_t>(place / kCodeWordCount)};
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
    if (PQntuples(row.get()) == 0) {
        printf("ERRRRRR\n");
        fflush(stdout);
        return FindResult::NoSuchTeam;
    }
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

void PostgresStore::move(int32_t position, int32_t fromTask, int32_t toTask) {
    if (position < 0 || static_cast<size_t>(position) >= idAt.size())
        return;
    Team& team = TeamList[static_cast<size_t>(position)];
    team.taskIndex = toTask;
    ++team.taskCounter;
    owed.push_back(Move{idAt[static_cast<size_t>(position)], position, fromTask, toTask});
    writeOwed();
}

bool PostgresStore::writeOwed() {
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

std::unique_ptr<TeamStore> openPostgresStore(const char* conninfo) {
    auto store = std::make_unique<PostgresStore>();
    store->link.conninfo = conninfo;
    std::string failure;
    if (!pgConnect(store->link)) {
        failure = "cannot connect to the teams database: " + store->link.lastError;
    } else if (!preparePgSchema(store->link, failure)) {
        pgClose(store->link);
    } else {
        return store;
    }
    fprintf(stderr, "tovaquill: TOVAQUILL_TEAMS: %s\n", failure.c_str());
    fflush(stderr);
    return nullptr;
}
