#include "teams/pg_link.h"

#include <cerrno>
#include <cstring>
#include <poll.h>

namespace {

// Long enough for a server across a building, short enough that a kiosk
// whose database has gone pauses a screen for seconds, not minutes. A
// connection string that names its own connect_timeout keeps it.
const char* const kConnectTimeoutSeconds = "3";

// Every session starts with these: no statement, lock wait or abandoned
// transaction holds a kiosk or the others for long, and notices (a schema
// already there) stay off standard error. Naming a team relies on each
// statement seeing what was committed before it, whatever isolation the
// database's owner made the default.
const std::string kSessionSettings =
    "SET statement_timeout = " + std::to_string(kStatementTimeoutMs) +
    ";"
    "SET default_transaction_isolation = 'read committed';"
    "SET lock_timeout = 3000;"
    "SET idle_in_transaction_session_timeout = 10000;"
    "SET client_min_messages = warning";

void ignoreNotice(void*, const char*) {}

bool succeeded(const PGresult* result) {
    const ExecStatusType status = PQresultStatus(result);
    return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
}

bool setsConnectTimeout(const std::string& conninfo) {
    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse(conninfo.c_str(), &error);
    PQfreemem(error);
    bool found = false;
    for (PQconninfoOption* option = options; option && option->keyword; ++option) {
        if (std::strcmp(option->keyword, "connect_timeout") == 0 && option->val &&
            option->val[0] != '\0')
            found = true;
    }
    PQconninfoFree(options);
    return found;
}

// Waits until the socket is ready for `events` or the deadline passes.
bool waitFor(PGconn* conn, short events, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd fd{PQsocket(conn), events, 0};
        const int ready = poll(&fd, 1, static_cast<int>(left.count()));
        if (ready > 0)
            return true;
        if (ready == 0)
            return false;
        if (errno != EINTR)
            return false;
    }
}

PgResult lose(PgLink& link, const std::string& reason) {
    link.lastError = reason;
    pgClose(link);
    return nullptr;
}

} // namespace

std::string pgFirstLine(const char* message) {
    std::string line = message ? message : "";
    const size_t end = line.find('\n');
    if (end != std::string::npos)
        line.erase(end);
    return line.empty() ? "no reason given" : line;
}

bool isPgConninfo(const char* setting, std::string& why) {
    if (setting == nullptr || setting[0] == '\0') {
        why = "empty";
        return false;
    }
    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse(setting, &error);
    why = pgFirstLine(error);
    PQfreemem(error);
    if (options == nullptr)
        return false;
    PQconninfoFree(options);
    return true;
}

void pgClose(PgLink& link) {
    if (link.conn != nullptr)
        PQfinish(link.conn);
    link.conn = nullptr;
}

bool pgConnect(PgLink& link) {
    pgClose(link);
    // Earlier entries are defaults: the connection string, expanded from
    // dbname, overrides what it names itself.
    std::vector<const char*> keys = {"keepalives",       "keepalives_idle",  "keepalives_interval",
                                     "keepalives_count", "tcp_user_timeout", "application_name"};
    std::vector<const char*> values = {"1", "5", "2", "3", "6000", "tovaquill"};
    if (!setsConnectTimeout(link.conninfo)) {
        keys.push_back("connect_timeout");
        values.push_back(kConnectTimeoutSeconds);
    }
    keys.push_back("dbname");
    values.push_back(link.conninfo.c_str());
    keys.push_back(nullptr);
    values.push_back(nullptr);
    link.conn = PQconnectdbParams(keys.data(), values.data(), 1);
    if (link.conn == nullptr) {
        link.lastError = "out of memory";
        return false;
    }
    if (PQstatus(link.conn) != CONNECTION_OK) {
        link.lastError = pgFirstLine(PQerrorMessage(link.conn));
        pgClose(link);
        return false;
    }
    PQsetNoticeProcessor(link.conn, ignoreNotice, nullptr);
    return pgDo(link, kSessionSettings.c_str());
}

bool pgOpen(PgLink& link, const char* conninfo, std::string& failure) {
    link.conninfo = conninfo;
    if (pgConnect(link))
        return true;
    failure = "cannot connect to the teams database: " + link.lastError;
    return false;
}

bool pgEnsure(PgLink& link) {
    if (link.conn != nullptr && PQstatus(link.conn) == CONNECTION_OK) {
        // An idle connection has nothing to read unless the server ended it
        // (a restart between two visits): then connect before sending, so the
        // players never hear of a server that is back.
        // Its last words and the end of the stream may come in two reads.
        for (int read = 0; read < 4; ++read) {
            pollfd fd{PQsocket(link.conn), POLLIN, 0};
            if (poll(&fd, 1, 0) <= 0)
                return true;
            if (!PQconsumeInput(link.conn) || PQstatus(link.conn) != CONNECTION_OK)
                break;
        }
    }
    return pgConnect(link);
}

PgResult pgRun(PgLink& link, const char* sql, const std::vector<const char*>& params, bool binary) {
    if (!pgEnsure(link))
        return nullptr;
    PGconn* conn = link.conn;
    const int sent = params.empty() && !binary
                         ? PQsendQuery(conn, sql)
                         : PQsendQueryParams(conn, sql, static_cast<int>(params.size()), nullptr,
                                             params.data(), nullptr, nullptr, binary ? 1 : 0);
    if (!sent)
        return lose(link, pgFirstLine(PQerrorMessage(conn)));
    const auto deadline = std::chrono::steady_clock::now() + kAnswerDeadline;
    const std::string noAnswer = "no answer from the teams database within " +
                                 std::to_string(kAnswerDeadline.count() / 1000) + " s";
    for (;;) {
        const int flushed = PQflush(conn);
        if (flushed < 0)
            return lose(link, pgFirstLine(PQerrorMessage(conn)));
        if (flushed == 0)
            break;
        if (!waitFor(conn, POLLOUT | POLLIN, deadline))
            return lose(link, noAnswer);
        if (!PQconsumeInput(conn))
            return lose(link, pgFirstLine(PQerrorMessage(conn)));
    }
    PgResult kept; // the first failure, or else the last result
    for (;;) {
        while (PQisBusy(conn)) {
            if (!waitFor(conn, POLLIN, deadline))
                return lose(link, noAnswer);
            if (!PQconsumeInput(conn))
                return lose(link, pgFirstLine(PQerrorMessage(conn)));
        }
        PGresult* result = PQgetResult(conn);
        if (result == nullptr)
            break;
        if (kept && !succeeded(kept.get())) {
            PQclear(result);
            continue;
        }
        kept.reset(result);
        if (!succeeded(result))
            link.lastError = pgFirstLine(PQresultErrorMessage(result));
    }
    if (PQstatus(conn) != CONNECTION_OK)
        return lose(link, kept ? link.lastError : pgFirstLine(PQerrorMessage(conn)));
    if (!kept)
        return lose(link, "no result from the teams database");
    if (!succeeded(kept.get()))
        return nullptr;
    return kept;
}

bool pgDo(PgLink& link, const char* sql, const std::vector<const char*>& params) {
    return pgRun(link, sql, params) != nullptr;
}
