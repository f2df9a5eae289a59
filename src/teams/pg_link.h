// One connection to the teams database, and the only way the database store
// talks to it: every statement bounded in time, a lost connection noticed and
// made again on the next call, never inside a transaction. These calls block:
// the kiosk makes them on its store's worker thread, never on the frame loop.
// libpq's C interface, no exceptions.
#pragma once

#include <libpq-fe.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct PgResultFree {
    void operator()(PGresult* result) const { PQclear(result); }
};
using PgResult = std::unique_ptr<PGresult, PgResultFree>;

struct PgLink {
    std::string conninfo;
    PGconn* conn = nullptr;
    std::string lastError; // why the last call failed, in one line
    // Whether the last failure may mend by waiting (the server down,
    // starting, full, silent or read-only) rather than being a setting that
    // cannot work; classed by SQLSTATE, never by the words of a message,
    // which are in the server's language.
    bool forNow = false;
    std::string lastState; // the SQLSTATE of the last failure, "" when none came
    std::string host;      // where the last connection went or was to go, for messages
    // The last connection failed in its TLS handshake with a server that
    // speaks TLS: its certificate could not be verified, or names another
    // host. Nothing but the request for TLS was sent to it.
    bool certificateFailed = false;
    // The last connection went to another machine without verifying who
    // answered (no sslmode=verify-full).
    bool unverifiedRemote = false;
    // A kiosk connects only to a server that takes writes; the operator's
    // readers take any, a standby too.
    bool writer = false;
    // Inside a transaction by the link's own count: libpq cannot say so of
    // a connection the server has ended.
    bool inTransaction = false;
    // The connection broke inside a transaction: no statement runs (and no
    // connection is made) until the transaction is given up.
    bool lostInTransaction = false;
    std::vector<std::string> prepared; // statements this connection has prepared
    // How far the server's clock is ahead of this one's, in seconds, read
    // on this connection (clockRead); a new connection reads it again.
    double serverAhead = 0;
    bool clockRead = false;
};

// Longest a statement may take on the server, and on this side the longest
// the kiosk waits for any answer before it gives the connection up.
constexpr int kStatementTimeoutMs = 4000;
constexpr std::chrono::milliseconds kAnswerDeadline{kStatementTimeoutMs + 2000};

// True when `setting` is a connection string libpq takes: a postgresql:// or
// postgres:// URI, or its key=value form. Otherwise `why` holds libpq's
// reason, which names the offending part rather than the whole string (it
// may hold a password).
bool isPgConninfo(const char* setting, std::string& why);

// Connects (closing any connection there was) with bounded time-outs and the
// session settings every statement relies on. False with lastError set.
bool pgConnect(PgLink& link);

// Connects `link` to the database `conninfo` names: with `writer`, to a
// server that takes writes. False with `failure` saying why it cannot
// connect.
bool pgOpen(PgLink& link, const char* conninfo, std::string& failure, bool writer = false);

// Connects when there is no usable connection; false with lastError set.
bool pgEnsure(PgLink& link);

void pgClose(PgLink& link);

// Runs one statement (text parameters, NULL for a null pointer) and waits at
// most kAnswerDeadline. The result when it succeeded, else nullptr with
// lastError set; a connection that broke or did not answer is closed, so the
// next call connects again. `binary` asks for binary result columns.
PgResult pgRun(PgLink& link, const char* sql, const std::vector<const char*>& params = {},
               bool binary = false);

// PREPARE `name` AS `sql`, once per connection: for a statement whose
// planning costs more than its running. False with lastError set.
bool pgPrepare(PgLink& link, const char* name, const std::string& sql);

// Whether this connection has prepared `name`: a new connection has not.
bool pgPrepared(const PgLink& link, const char* name);

// Reads how far the server's clock is ahead, once per connection. False with
// lastError set.
bool pgReadServerClock(PgLink& link);

// As pgRun, for statements without a result worth keeping.
bool pgDo(PgLink& link, const char* sql, const std::vector<const char*>& params = {});

// `text` as a string literal of SQL, for a statement that cannot take
// parameters (EXECUTE in a message of several statements).
std::string pgQuoted(const std::string& text);

// The first line of libpq's message, without the line end.
std::string pgFirstLine(const char* message);

// BEGIN, `body`, COMMIT; rolled back when `body` fails. A transaction whose
// connection broke is run once more from its start on a new connection, so
// it is done whole or not at all. False with lastError set.
bool pgTransaction(PgLink& link, const std::function<bool()>& body);

// Whether a failure with this SQLSTATE may mend by itself: connection
// exceptions, resources, an operator's or a crash's shutdown, a read-only
// server, a serialisation failure or deadlock, a statement or lock that
// timed out. Log-ins refused, unknown roles or databases, wrong statements
// and the like are settings.
bool pgStateForNow(const std::string& state);

// The SQLSTATEs in a verbose libpq message ("FATAL:  28P01: ..."), one per
// server that said why; for tests of the classing.
std::vector<std::string> pgStatesIn(const std::string& message);

// Tests only: called before each statement sent inside a transaction.
extern void (*pgBeforeStatement)(PgLink& link);
