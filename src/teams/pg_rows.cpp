/*
 * Turns rows that libpq delivers in binary form into Team records. Query and decoder rely on one
 * fixed column order, and numbers are assembled byte by byte, whatever the machine's own byte
 * order.
 */
#include "teams/pg_rows.h"

namespace {

uint64_t bigEndian(const char* bytes, int length) {
    uint64_t value = 0;
    for (int i = 0; i < length; ++i)
        value = value << 8 | static_cast<unsigned char>(bytes[i]);
    return value;
}

// -1 arrives as four bytes of 0xFF, is gathered as 4294967295 and becomes -1 again in the signed
// cast.
int32_t int4At(const PGresult* result, int row, int column) {
    return static_cast<int32_t>(
        static_cast<uint32_t>(bigEndian(PQgetvalue(result, row, column), 4)));
}

} // namespace

PgResult pgAllTeams(PgLink& link) {
    return pgRun(link, "SELECT " TEAM_COLUMNS " FROM teams ORDER BY id", {}, /*binary=*/true);
}

Team teamFromRow(const PGresult* result, int row, int64_t& id) {
    id = static_cast<int64_t>(bigEndian(PQgetvalue(result, row, 0), 8));
    Team team;
    team.reserved = int4At(result, row, 1);
    team.codeName = CodeName{int4At(result, row, 2), int4At(result, row, 3)};
    team.taskIndex = int4At(result, row, 4);
    team.taskCounter = int4At(result, row, 5);
    if (!PQgetisnull(result, row, 6)) {
        team.damaged = true;
        // The length comes from libpq, as raw bytes may include zeros that would end a C string
        // early.
        team.rawLine.assign(PQgetvalue(result, row, 6),
                            static_cast<size_t>(PQgetlength(result, row, 6)));
        team.taskIndex = -1; // finished, as the save file's loader has it
    }
    return team;
}
