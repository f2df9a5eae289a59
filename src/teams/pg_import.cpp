// A save file's teams into an empty database, in one transaction: all of
// them in their order, or none.
#include "teams/pg_link.h"
#include "teams/pg_schema.h"
#include "teams/postgres_store.h"

#include <string>

namespace {

// One row of COPY's text form; a damaged line's bytes in bytea's hex form.
void appendCopyRow(std::string& out, const Team& team) {
    static const char* const kHex = "0123456789abcdef";
    out += std::to_string(team.reserved) + '\t' + std::to_string(team.codeName.wordIndex) + '\t' +
           std::to_string(team.codeName.suffix) + '\t' + std::to_string(team.taskIndex) + '\t' +
           std::to_string(team.taskCounter) + '\t';
    if (!team.damaged) {
        // COPY reads \N as null, which marks a line that is not damaged.
        out += "\\N\n";
        return;
    }
    // COPY takes a backslash as an escape, so two are sent for bytea to see one. The raw line "A;"
    // goes out as \\x413b.
    out += "\\\\x";
    for (const char byte : team.rawLine) {
        // A negative char, shifted, would index before the start of the table.
        const auto value = static_cast<unsigned char>(byte);
        out += kHex[value >> 4];
        out += kHex[value & 15];
    }
    out += '\n';
}

// Streams the teams through COPY on the caller's open transaction, in list order. On failure the
// transaction has to be rolled back by the caller.
bool copyRows(PGconn* conn, const std::vector<Team>& teams, std::string& failure) {
    PGresult* started = PQexec(conn, "COPY teams (reserved, word_index, suffix, task_index,"
                                     " task_counter, damaged_line) FROM STDIN");
    const bool copying = PQresultStatus(started) == PGRES_COPY_IN;
    PQclear(started);
    if (!copying) {
        failure = pgFirstLine(PQerrorMessage(conn));
        return false;
    }
    std::string chunk;
    bool sent = true;
    for (size_t i = 0; i < teams.size() && sent; ++i) {
        appendCopyRow(chunk, teams[i]);
        // Rows gather until 64 KiB or more are ready, which spares a call for each team; the last
        // team sends whatever is left. An empty list sends nothing and still ends the COPY
        // normally.
        if (chunk.size() >= 64 * 1024 || i + 1 == teams.size()) {
            sent = PQputCopyData(conn, chunk.data(), static_cast<int>(chunk.size())) == 1;
            chunk.clear();
        }
    }
    // Null ends the data normally; a message makes the server fail the COPY, so the rows already
    // sent are not kept.
    if (PQputCopyEnd(conn, sent ? nullptr : "client failed") != 1)
        sent = false;
    bool ok = sent;
    // The connection takes no new command until PQgetResult returns null. A row the server refuses
    // may show only here, after every send has succeeded.
    while (PGresult* result = PQgetResult(conn)) {
        if (PQresultStatus(result) != PGRES_COMMAND_OK)
            ok = false;
        PQclear(result);
    }
    if (!ok)
        failure = pgFirstLine(PQerrorMessage(conn));
    return ok;
}

} // namespace

bool importTeamsIntoDatabase(const char* conninfo, const std::vector<Team>& teams,
                             std::string& failure) {
    PgLink link;
    if (!pgOpen(link, conninfo, failure, /*writer=*/true))
        return false;
    if (!preparePgSchema(link, failure)) {
        pgClose(link);
        return false;
    }
    const bool ok = pgTransaction(link, [&] {
        failure.clear();
        // Asked for before the look at the table: in the other order, two imports at once could
        // both find it empty and both copy.
        if (!pgDo(link, pgLockSql(kCreateLock).c_str()))
            return false;
        PgResult any = pgRun(link, "SELECT EXISTS (SELECT 1 FROM teams)");
        if (!any)
            return false;
        if (PQgetvalue(any.get(), 0, 0)[0] == 't') {
            failure = "the teams database already holds teams; import only into an empty one";
            return false;
        }
        if (copyRows(link.conn, teams, failure))
            return true;
        // copyRows works on the bare connection, so its error is handed to the link here. Emptying
        // `failure` lets the code after the transaction add its prefix, while the refusal of a
        // filled database keeps its own wording.
        link.lastError = failure;
        failure.clear();
        return false;
    });
    if (!ok && failure.empty())
        failure = "cannot import the teams: " + link.lastError;
    pgClose(link);
    return ok;
}
