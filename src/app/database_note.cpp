#include "app/database_note.h"

#include "teams/database_note.h"
#include "teams/durable_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <libpq-fe.h>
#include <string>
#include <unistd.h>

namespace {

// A value as libpq's key=value form reads it back.
std::string quotedValue(const char* value) {
    if (value[0] != '\0' && strpbrk(value, " \t\r\n\f\v'\\") == nullptr)
        return value;
    std::string quoted = "'";
    for (const char* c = value; *c != '\0'; ++c) {
        if (*c == '\'' || *c == '\\')
            quoted += '\\';
        quoted += *c;
    }
    return quoted + "'";
}

// The setting as key=value pairs, every password left out; "" when libpq
// cannot read it (the store refused it before this is asked).
std::string withoutPasswords(const char* setting) {
    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse(setting, &error);
    PQfreemem(error);
    if (options == nullptr)
        return "";
    std::string conninfo;
    for (const PQconninfoOption* option = options; option->keyword != nullptr; ++option) {
        if (option->val == nullptr || strcmp(option->keyword, "password") == 0 ||
            strcmp(option->keyword, "sslpassword") == 0)
            continue;
        if (!conninfo.empty())
            conninfo += ' ';
        conninfo.append(option->keyword).append("=").append(quotedValue(option->val));
    }
    PQconninfoFree(options);
    return conninfo;
}

} // namespace

void noteTeamsDatabase(const char* setting) {
    const std::string conninfo =
        setting == nullptr || setting[0] == '\0' ? "" : withoutPasswords(setting);
    std::string old;
    std::string reason;
    FileStamp stamp;
    const ReadOutcome read = readWholeFile(kDatabaseNotePath, old, stamp, reason);
    if (conninfo.empty()) {
        // Back on the save file: the tool must read that again.
        if (read != ReadOutcome::Missing && unlink(kDatabaseNotePath) != 0 && errno != ENOENT)
            fprintf(stderr, "tovaquill: cannot remove %s: %s\n", kDatabaseNotePath,
                    strerror(errno));
        return;
    }
    const std::string note = "# The teams database this kiosk plays on (TOVAQUILL_TEAMS without "
                             "its password), for tovaquill-teams run here.\n" +
                             conninfo + "\n";
    if (read == ReadOutcome::Read && old == note)
        return;
    if (!replaceFile(kDatabaseNotePath, note, stamp, reason))
        fprintf(stderr, "tovaquill: cannot write %s: %s\n", kDatabaseNotePath, reason.c_str());
}
