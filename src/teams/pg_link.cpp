#include "teams/pg_link.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <netdb.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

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
    link.lastState.clear();
    link.forNow = true; // no answer: the server or the network is away
    link.lostInTransaction = midTransaction;
    link.inTransaction = false;
    pgClose(link);
    return nullptr;
}

bool inTransaction(const PgLink& link) {
    return link.inTransaction;
}

// Keeps the link's own count of transactions, from what it sent.
void noteTransaction(PgLink& link, const char* sql) {
    const auto starts = [sql](const char* word) {
        return strncasecmp(sql, word, strlen(word)) == 0;
    };
    if (starts("BEGIN") || starts("START TRANSACTION"))
        link.inTransaction = true;
    else if (starts("COMMIT") || starts("ROLLBACK") || starts("END"))
        link.inTransaction = false;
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

namespace {

// libpq reads these as whole numbers only when it connects, and then fails
// as it would for a server that is away: checked here, they are a setting.
bool wholeNumbers(const char* value, bool list) {
    const char* at = value;
    for (;;) {
        while (*at == ' ')
            ++at;
        if (*at == '-')
            ++at;
        const char* digits = at;
        while (*at >= '0' && *at <= '9')
            ++at;
        if (at == digits)
            return false;
        while (*at == ' ')
            ++at;
        if (*at == '\0')
            return true;
        if (!list || *at != ',')
            return false;
        ++at;
    }
}

} // namespace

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
    static const char* const kNumbers[] = {"connect_timeout",  "keepalives",
                                           "keepalives_idle",  "keepalives_interval",
                                           "keepalives_count", "tcp_user_timeout"};
    bool ok = true;
    for (PQconninfoOption* option = options; ok && option->keyword; ++option) {
        if (option->val == nullptr || option->val[0] == '\0')
            continue;
        const bool port = strcmp(option->keyword, "port") == 0;
        const bool number =
            port || std::any_of(std::begin(kNumbers), std::end(kNumbers),
                                [&](const char* key) { return strcmp(key, option->keyword) == 0; });
        if (number && !wholeNumbers(option->val, port)) {
            why = std::string(option->keyword) + " is not a whole number";
            ok = false;
        }
    }
    PQconninfoFree(options);
    return ok;
}

void pgClose(PgLink& link) {
    if (link.conn != nullptr)
        PQfinish(link.conn);
    link.conn = nullptr;
}

namespace {

// Earlier entries are defaults: the connection string, expanded from dbname,
// overrides what it names itself.
struct ConnectOptions {
    std::vector<const char*> keys = {"keepalives",       "keepalives_idle",  "keepalives_interval",
                                     "keepalives_count", "tcp_user_timeout", "application_name",
                                     "connect_timeout"};
    std::vector<const char*> values = {
        "1", "5", "2", "3", "6000", "tovaquill", kConnectTimeoutSeconds};
    explicit ConnectOptions(const PgLink& link) {
        if (link.writer) {
            keys.push_back("target_session_attrs");
            values.push_back("read-write");
        }
        keys.push_back("dbname");
        values.push_back(link.conninfo.c_str());
        keys.push_back(nullptr);
        values.push_back(nullptr);
    }
};

// What a second try of a failed connection found out, asking for the
// SQLSTATE in the message: libpq gives a failed connection's reasons as text
// in the server's language.
struct ConnectProbe {
    bool unusable = false;           // libpq could not use the options: no server was tried
    bool reached = false;            // a server answered, or took the connection
    std::vector<std::string> states; // every server's code, or none when no server said why
};

ConnectProbe probeConnect(const char* const* keys, const char* const* values) {
    ConnectProbe probe;
    PGconn* conn = PQconnectStartParams(keys, values, 1);
    if (conn == nullptr)
        return probe;
    // Refused before any host was tried: a service that is not defined, or
    // options libpq cannot take. A host name that does not resolve names
    // its host, and may resolve once the venue's network is up.
    if (PQstatus(conn) == CONNECTION_BAD) {
        const char* host = PQhost(conn);
        probe.unusable = host == nullptr || host[0] == '\0';
        PQfinish(conn);
        return probe;
    }
    PQsetErrorVerbosity(conn, PQERRORS_VERBOSE);
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(std::atoi(kConnectTimeoutSeconds));
    PostgresPollingStatusType polled = PGRES_POLLING_WRITING;
    while (PQstatus(conn) != CONNECTION_BAD && polled != PGRES_POLLING_OK &&
           polled != PGRES_POLLING_FAILED) {
        if (!waitFor(conn, polled == PGRES_POLLING_READING ? POLLIN : POLLOUT, deadline))
            break;
        polled = PQconnectPoll(conn);
    }
    if (polled == PGRES_POLLING_OK && PQstatus(conn) == CONNECTION_OK)
        probe.reached = true;
    else if (polled == PGRES_POLLING_FAILED || PQstatus(conn) == CONNECTION_BAD)
        probe.states = pgStatesIn(PQerrorMessage(conn));
    probe.reached = probe.reached || !probe.states.empty() || PQconnectionNeedsPassword(conn);
    PQfinish(conn);
    return probe;
}

// The effective value of one option of a connection (its string, the
// environment and the defaults together), "" when unset.
std::string optionOf(PGconn* conn, const char* keyword) {
    std::string value;
    PQconninfoOption* options = PQconninfo(conn);
    for (PQconninfoOption* option = options; option && option->keyword; ++option) {
        if (strcmp(option->keyword, keyword) == 0 && option->val != nullptr)
            value = option->val;
    }
    PQconninfoFree(options);
    return value;
}

// The TLS the options ask for: a failure to have it from a server that
// answers is a setting (a server without TLS, a certificate that cannot be
// verified), or an impostor, never an outage that waiting mends.
bool demandsTls(PGconn* conn) {
    const std::string mode = optionOf(conn, "sslmode");
    return mode == "require" || mode == "verify-ca" || mode == "verify-full";
}

// Asks the server the connection went to whether it speaks TLS, as a client
// does before its handshake, and nothing more: no name, no database, no
// password reaches whoever answers. 'S' yes, 'N' no, 0 no answer.
char tlsAnswer(PGconn* conn) {
    const char* host = PQhost(conn);
    const char* port = PQport(conn);
    if (host == nullptr || host[0] == '\0' || host[0] == '/' || port == nullptr)
        return 0;
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host, port, &hints, &found) != 0)
        return 0;
    char answer = 0;
    for (addrinfo* at = found; at != nullptr && answer == 0; at = at->ai_next) {
        const int fd = socket(at->ai_family, at->ai_socktype | SOCK_CLOEXEC, at->ai_protocol);
        if (fd < 0)
            continue;
        const timeval wait{std::atoi(kConnectTimeoutSeconds), 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
        // The protocol's request for TLS: its length, then its code.
        const unsigned char request[8] = {0, 0, 0, 8, 0x04, 0xd2, 0x16, 0x2f};
        char reply = 0;
        if (connect(fd, at->ai_addr, at->ai_addrlen) == 0 &&
            send(fd, request, sizeof request, MSG_NOSIGNAL) == sizeof request &&
            recv(fd, &reply, 1, 0) == 1 && (reply == 'S' || reply == 'N'))
            answer = reply;
        close(fd);
    }
    freeaddrinfo(found);
    return answer;
}

// A failed connection: a setting only when the server said so (or wants a
// password nobody gave), when libpq cannot use the options, or when the TLS
// asked for cannot be had from a server that is there; a silence, a refusal
// or a time-out is for now.
bool connectFailedForNow(PgLink& link, PGconn* conn, const ConnectOptions& options,
                         std::chrono::steady_clock::duration took) {
    link.lastState.clear();
    if (PQconnectionNeedsPassword(conn))
        return false;
    if (took >=
        std::chrono::seconds(std::atoi(kConnectTimeoutSeconds)) - std::chrono::milliseconds(500))
        return true; // it waited out the time-out: nobody said anything
    // Tried again with the same options: a server whose certificate cannot
    // be verified hears nothing of it but the request for TLS.
    const ConnectProbe probe = probeConnect(options.keys.data(), options.values.data());
    if (probe.unusable)
        return false;
    for (const std::string& code : probe.states) {
        link.lastState = code;
        if (pgStateForNow(code))
            return true;
    }
    if (!probe.states.empty() || probe.reached)
        return probe.states.empty(); // it connected after all: a blip
    if (!demandsTls(conn))
        return true;
    const char answer = tlsAnswer(conn);
    link.certificateFailed = answer == 'S';
    return answer == 0;
}

// Whether a connection to `host` stays on this machine: a socket directory,
// the loopback names and addresses.
bool isLocalHost(const std::string& host) {
    return host.empty() || host[0] == '/' || host[0] == '@' || host == "localhost" ||
           host.rfind("127.", 0) == 0 || host == "::1";
}

// Where a connection goes, for messages: "dbhost:5432".
std::string hostOf(PGconn* conn) {
    const char* host = PQhost(conn);
    const char* port = PQport(conn);
    if (host == nullptr || host[0] == '\0')
        return "";
    std::string where = host;
    if (port != nullptr && port[0] != '\0')
        where.append(":").append(port);
    return where;
}

} // namespace

std::vector<std::string> pgStatesIn(const std::string& message) {
    // "SEVERITY:  CODE: text", the severity word in the server's language.
    std::vector<std::string> states;
    for (size_t at = message.find(":  "); at != std::string::npos;
         at = message.find(":  ", at + 3)) {
        const size_t code = at + 3;
        if (code + 6 > message.size() || message.compare(code + 5, 2, ": ") != 0)
            continue;
        bool valid = true;
        for (size_t i = code; i < code + 5; ++i)
            valid = valid && ((message[i] >= '0' && message[i] <= '9') ||
                              (message[i] >= 'A' && message[i] <= 'Z'));
        if (valid)
            states.push_back(message.substr(code, 5));
    }
    return states;
}

bool pgStateForNow(const std::string& state) {
    static const char* const kForNow[] = {
        "08",    // connection exception
        "53",    // insufficient resources: too many clients, disk full
        "57P",   // shutdown, crash, cannot connect now
        "25006", // read-only: a standby, or a database set read-only
        "40001", // serialisation failure
        "40P01", // deadlock
        "57014", // a statement cancelled: our own time-out
        "55P03", // a lock not granted in time
    };
    for (const char* prefix : kForNow) {
        if (state.rfind(prefix, 0) == 0)
            return true;
    }
    return false;
}

bool pgConnect(PgLink& link) {
    pgClose(link);
    link.lostInTransaction = false;
    link.inTransaction = false;
    const ConnectOptions options(link);
    const auto began = std::chrono::steady_clock::now();
    link.conn = PQconnectdbParams(options.keys.data(), options.values.data(), 1);
    if (link.conn == nullptr) {
        link.lastError = "out of memory";
        link.forNow = true;
        return false;
    }
    link.host = hostOf(link.conn);
    link.certificateFailed = false;
    {
        const std::string host = PQhost(link.conn) != nullptr ? PQhost(link.conn) : "";
        const std::string hostaddr = optionOf(link.conn, "hostaddr");
        link.unverifiedRemote = optionOf(link.conn, "sslmode") != "verify-full" &&
                                !(isLocalHost(host) && (hostaddr.empty() || isLocalHost(hostaddr)));
    }
    if (PQstatus(link.conn) != CONNECTION_OK) {
        link.lastError = pgFirstLine(PQerrorMessage(link.conn));
        link.forNow =
            connectFailedForNow(link, link.conn, options, std::chrono::steady_clock::now() - began);
        pgClose(link);
        return false;
    }
    PQsetNoticeProcessor(link.conn, ignoreNotice, nullptr);
    link.prepared.clear();
    link.clockRead = false;
    return pgDo(link, kSessionSettings.c_str());
}

bool pgOpen(PgLink& link, const char* conninfo, std::string& failure, bool writer) {
    link.conninfo = conninfo;
    link.writer = writer;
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
    const bool midTransaction = inTransaction(link);
    if (midTransaction && pgBeforeStatement && link.conn != nullptr)
        pgBeforeStatement(link); // before the link looks at its connection
    if (!pgEnsure(link))
        return nullptr;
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
        if (!succeeded(result)) {
            link.lastError = pgFirstLine(PQresultErrorMessage(result));
            const char* state = PQresultErrorField(result, PG_DIAG_SQLSTATE);
            link.lastState = state != nullptr ? state : "";
            // Without a code (a failure on this side) it may well mend.
            link.forNow = link.lastState.empty() || pgStateForNow(link.lastState);
        }
    }
    if (PQstatus(conn) != CONNECTION_OK)
        return lose(link, kept ? link.lastError : pgFirstLine(PQerrorMessage(conn)),
                    midTransaction);
    if (!kept)
        return lose(link, "no result from the teams database", midTransaction);
    if (!succeeded(kept.get())) {
        // A server that will not write is let go of: the next connection
        // looks for the one that does (a standby promoted meanwhile).
        if (link.lastState == "25006" && !midTransaction)
            pgClose(link);
        return nullptr;
    }
    noteTransaction(link, sql);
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
        if (!done && link.lastState == "25006")
            pgClose(link); // a read-only server: the next try looks for the one that writes
        if (done || !lost)
            return done;
    }
    return false;
}
