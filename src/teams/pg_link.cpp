#include "teams/pg_link.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <poll.h>

namespace {

// Long enough for a server across a building, short enough that a kiosk's
// worker soon hears of a database that has gone. A default: a connection
// string that names its own connect_timeout keeps it.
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

// A connection that breaks inside a transaction takes the transaction with it:
// what follows must not run in autocommit on a new connection.
PgResult lose(PgLink& link, const std::string& reason, bool midTransaction) {
    link.lastError = reason;
    link.lostInTransaction = midTransaction;
    pgClose(link);
    return nullptr;
}

bool inTransaction(const PgLink& link) {
    if (link.conn == nullptr)
        return false;
    const PGTransactionStatusType status = PQtransactionStatus(link.conn);
    return status == PQTRANS_INTRANS || status == PQTRANS_INERROR;
}

} // namespace

void (*pgBeforeStatement)(PgLink& link) = nullptr;

std::string pgQuoted(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text) {
        if (c == '\'')
            quoted += '\'';
        quoted += c;
    }
    return quoted + "'";
}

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
    link.lostInTransaction = false;
    const char* const keys[] = {"keepalives",       "keepalives_idle",  "keepalives_interval",
                                "keepalives_count", "tcp_user_timeout", "application_name",
                                "connect_timeout",  "dbname",           nullptr};
    const char* const values[] = {
        "1",    "5", "2", "3", "6000", "tovaquill", kConnectTimeoutSeconds, link.conninfo.c_str(),
        nullptr};
    link.conn = PQconnectdbParams(keys, values, 1);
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
    link.prepared.clear();
    link.clockRead = false;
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
    if (link.lostInTransaction) {
        link.lastError = "the connection to the teams database broke inside a transaction";
        return false;
    }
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
    if (inTransaction(link)) {
        lose(link, "the connection to the teams database broke inside a transaction", true);
        return false;
    }
    return pgConnect(link);
}

PgResult pgRun(PgLink& link, const char* sql, const std::vector<const char*>& params, bool binary) {
    if (!pgEnsure(link))
        return nullptr;
    const bool midTransaction = inTransaction(link);
    if (midTransaction && pgBeforeStatement)
        pgBeforeStatement(link);
    PGconn* conn = link.conn;
    // In blocking mode the send returns once everything is handed to the
    // socket; only the answer needs a deadline.
    const int sent = params.empty() && !binary
                         ? PQsendQuery(conn, sql)
                         : PQsendQueryParams(conn, sql, static_cast<int>(params.size()), nullptr,
                                             params.data(), nullptr, nullptr, binary ? 1 : 0);
    if (!sent)
        return lose(link, pgFirstLine(PQerrorMessage(conn)), midTransaction);
    const auto deadline = std::chrono::steady_clock::now() + kAnswerDeadline;
    const std::string noAnswer = "no answer from the teams database within " +
                                 std::to_string(kAnswerDeadline.count() / 1000) + " s";
    PgResult kept; // the first failure, or else the last result
    for (;;) {
        while (PQisBusy(conn)) {
            if (!waitFor(conn, POLLIN, deadline))
                return lose(link, noAnswer, midTransaction);
            if (!PQconsumeInput(conn))
                return lose(link, pgFirstLine(PQerrorMessage(conn)), midTransaction);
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
        return lose(link, kept ? link.lastError : pgFirstLine(PQerrorMessage(conn)),
                    midTransaction);
    if (!kept)
        return lose(link, "no result from the teams database", midTransaction);
    if (!succeeded(kept.get()))
        return nullptr;
    return kept;
}

bool pgPrepare(PgLink& link, const char* name, const std::string& sql) {
    if (!pgEnsure(link))
        return false;
    if (pgPrepared(link, name))
        return true;
    if (!pgDo(link, ("PREPARE " + std::string(name) + " AS " + sql).c_str()))
        return false;
    link.prepared.push_back(name); // on the connection it ran on: a new one starts empty
    return true;
}

bool pgPrepared(const PgLink& link, const char* name) {
    return std::find(link.prepared.begin(), link.prepared.end(), name) != link.prepared.end();
}

bool pgReadServerClock(PgLink& link) {
    if (!pgEnsure(link))
        return false;
    if (link.clockRead)
        return true;
    const auto epoch = [] {
        return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    };
    const double sent = epoch();
    PgResult now = pgRun(link, "SELECT extract(epoch FROM clock_timestamp())::float8");
    if (!now)
        return false;
    // The server read its clock about halfway through the round trip.
    link.serverAhead = std::strtod(PQgetvalue(now.get(), 0, 0), nullptr) - (sent + epoch()) / 2;
    link.clockRead = true;
    return true;
}

bool pgDo(PgLink& link, const char* sql, const std::vector<const char*>& params) {
    return pgRun(link, sql, params) != nullptr;
}

bool pgTransaction(PgLink& link, const std::function<bool()>& body) {
    // Once more from the start when the connection broke on the way: the
    // server dropped the half that reached it.
    for (int attempt = 0; attempt < 2; ++attempt) {
        link.lostInTransaction = false;
        const bool done = pgDo(link, "BEGIN") && body() && pgDo(link, "COMMIT");
        const bool lost = link.lostInTransaction;
        if (!done && link.conn != nullptr && inTransaction(link)) {
            const std::string why = link.lastError;
            pgDo(link, "ROLLBACK");
            link.lastError = why;
        }
        link.lostInTransaction = false;
        if (done || !lost)
            return done;
    }
    return false;
}

bool pgFailedForNow(const std::string& reason) {
    // What a server says while it is away, starting, stopping or full, and
    // what the network says when nobody answers. Anything else (log-in
    // refused, no such role or database) will not mend by waiting.
    static const char* const kForNow[] = {
        "Connection refused",
        "No such file or directory",
        "timeout expired",
        "Connection timed out",
        "No route to host",
        "Network is unreachable",
        "Connection reset by peer",
        "Temporary failure in name resolution",
        "server closed the connection unexpectedly",
        "could not receive data",
        "could not send data",
        "the database system is starting up",
        "the database system is shutting down",
        "the database system is in recovery mode",
        "the database system is not yet accepting connections",
        "too many clients already",
        "remaining connection slots are reserved",
        "terminating connection due to administrator command",
        "no answer from the teams database",
        "broke inside a transaction",
        "canceling statement due to statement timeout",
        "canceling statement due to lock timeout",
        "no connection to the server",
        "SSL SYSCALL error",
        "EOF detected",
    };
    for (const char* words : kForNow) {
        if (reason.find(words) != std::string::npos)
            return true;
    }
    return false;
}
