// Which failures of the teams database may mend by waiting: read from the
// codes the server sends, in whatever language its words are.
#include "teams/pg_link.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// Checks how a database error is sorted: pgStatesIn pulls the five-character codes out of a
// message, in the order they stand there, and pgStateForNow says whether a code is for a failure
// that may pass. Both are run over tables of cases and need no server.
TEST(PgFailures, CodesAreFoundInVerboseMessagesInAnyLanguage) {
    struct Case {
        const char* message;
        std::vector<std::string> states;
    } const cases[] = {
        {"connection to server on socket \"/tmp/.s.PGSQL.5432\" failed: FATAL:  3D000: "
         "Datenbank »x« existiert nicht\nLOCATION:  InitPostgres, postinit.c:885\n",
         {"3D000"}},
        {"connection to server at \"a\" (10.0.0.1), port 5432 failed: FATAL:  57P03: the "
         "database system is starting up\nconnection to server at \"b\" (10.0.0.2), port 5432 "
         "failed: Connection refused\n",
         {"57P03"}},
        {"FATAL:  53300: désolé, trop de clients sont déjà connectés\nFATAL:  28P01: x\n",
         {"53300", "28P01"}},
        {"could not connect to server: Connection refused", {}},
        {"FATAL:  password authentication failed for user \"kiosk\"", {}}, // not verbose
        {"FATAL:  28p01: lower case is no code", {}},
        {"FATAL:  2800", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pgStatesIn(c.message), c.states) << c.message;
}

// The first two characters do not settle the answer, so whole codes have to be compared: 57P01 and
// 57014 may mend but 57000 may not, and 25006 may but 25001 may not. An empty code counts as
// lasting.
TEST(PgFailures, OnlyCodesThatMayMendAreForNow) {
    struct Case {
        const char* state;
        bool forNow;
    } const cases[] = {
        {"08006", true},  {"08001", true},  {"53300", true},  {"53100", true},  {"57P01", true},
        {"57P03", true},  {"25006", true},  {"40001", true},  {"40P01", true},  {"57014", true},
        {"55P03", true},  {"28P01", false}, {"28000", false}, {"3D000", false}, {"42P01", false},
        {"42501", false}, {"22P02", false}, {"57000", false}, {"25001", false}, {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pgStateForNow(c.state), c.forNow) << c.state;
}

} // namespace
