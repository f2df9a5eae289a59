#include "teams/pg_tasks.h"

#include "teams/pg_schema.h"

namespace {

// The schema makes it since version 4; the agreement and its forgetting
// still make it themselves, so that they never depend on a set-up before.
const char* const kCreateSql =
    "CREATE TABLE IF NOT EXISTS teams_tasks (fingerprint text NOT NULL, tasks text)";

// The first schema version whose teams_tasks keeps the tasks' text.
constexpr int kTextSince = 4;

} // namespace

TasksAgreement agreePgTasks(PgLink& link, const std::string& fingerprint, const std::string& text,
                            std::string& recorded) {
    // Under the schema's lock, so two kiosks starting at once cannot both
    // record theirs.
    const bool done = pgTransaction(link, [&] {
        recorded.clear();
        if (!pgDo(link, pgLockSql(kSchemaLock).c_str()) || !pgDo(link, kCreateSql))
            return false;
        PgResult rows = pgRun(link, "SELECT fingerprint, tasks IS NULL FROM teams_tasks LIMIT 1");
        if (!rows)
            return false;
        if (PQntuples(rows.get()) > 0) {
            recorded = PQgetvalue(rows.get(), 0, 0);
            const bool textMissing = PQgetvalue(rows.get(), 0, 1)[0] == 't';
            if (recorded != fingerprint || !textMissing || text.empty())
                return true;
            return pgDo(link, "UPDATE teams_tasks SET tasks = $1", {text.c_str()});
        }
        recorded = fingerprint;
        return pgDo(link,
                    "INSERT INTO teams_tasks (fingerprint, tasks) VALUES ($1, NULLIF($2, ''))",
                    {fingerprint.c_str(), text.c_str()});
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

bool readPgTasks(const char* conninfo, PgTasks& tasks, std::string& failure) {
    tasks = PgTasks{};
    return pgReadSnapshot(
        conninfo, "the tasks of the teams database", failure, [&](PgLink& link, int version) {
            // Before version 4 the table was made by the first kiosk that agreed,
            // maybe after the reader's role was granted what it reads.
            PgResult present =
                pgRun(link, "SELECT to_regclass('teams_tasks') IS NOT NULL,"
                            " coalesce(has_table_privilege(to_regclass('teams_tasks'), 'SELECT'),"
                            " false)");
            if (!present)
                return false;
            if (PQgetvalue(present.get(), 0, 0)[0] != 't')
                return true;
            if (PQgetvalue(present.get(), 0, 1)[0] != 't') {
                tasks.denied = true;
                return true;
            }
            PgResult rows = pgRun(link, version >= kTextSince
                                            ? "SELECT fingerprint, tasks FROM teams_tasks LIMIT 1"
                                            : "SELECT fingerprint, NULL FROM teams_tasks LIMIT 1");
            if (!rows)
                return false;
            if (PQntuples(rows.get()) > 0) {
                tasks.fingerprint = PQgetvalue(rows.get(), 0, 0);
                tasks.text = PQgetvalue(rows.get(), 0, 1); // "" for NULL
            }
            return true;
        });
}
