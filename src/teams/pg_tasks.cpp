#include "teams/pg_tasks.h"

#include "teams/pg_schema.h"

namespace {

// A table of its own, not a column of the schema's tables, so a database made
// before kiosks compared their tasks opens as it is.
const char* const kCreateSql = "CREATE TABLE IF NOT EXISTS teams_tasks (fingerprint text NOT NULL)";

} // namespace

TasksAgreement agreePgTasks(PgLink& link, const std::string& fingerprint, std::string& recorded) {
    // Under the schema's lock, so two kiosks starting at once cannot both
    // record theirs.
    const bool done = pgTransaction(link, [&] {
        recorded.clear();
        if (!pgDo(link, pgLockSql(kSchemaLock).c_str()) || !pgDo(link, kCreateSql))
            return false;
        PgResult rows = pgRun(link, "SELECT fingerprint FROM teams_tasks LIMIT 1");
        if (!rows)
            return false;
        if (PQntuples(rows.get()) > 0) {
            recorded = PQgetvalue(rows.get(), 0, 0);
            return true;
        }
        recorded = fingerprint;
        return pgDo(link, "INSERT INTO teams_tasks (fingerprint) VALUES ($1)",
                    {fingerprint.c_str()});
    });
    if (!done) {
        recorded = link.lastError;
        return TasksAgreement::Failed;
    }
    return recorded == fingerprint ? TasksAgreement::Agreed : TasksAgreement::Differs;
}

bool forgetPgTasks(const char* conninfo, std::string& failure) {
    PgLink link;
    if (!pgOpen(link, conninfo, failure, /*writer=*/true))
        return false;
    const bool ok = pgTransaction(link, [&] {
        return pgDo(link, pgLockSql(kSchemaLock).c_str()) && pgDo(link, kCreateSql) &&
               pgDo(link, "DELETE FROM teams_tasks");
    });
    if (!ok)
        failure = "cannot forget the tasks of the teams database: " + link.lastError;
    pgClose(link);
    return ok;
}
