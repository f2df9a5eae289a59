#include "organiser/tool_cli.h"

#include "tasks/team_report.h"
#include "teams/database_note.h"
#include "teams/durable_file.h"
#include "teams/game_dirs.h"
#include "teams/pg_link.h"
#include "teams/save_file.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#ifndef TOVAQUILL_VERSION
#error "the build defines TOVAQUILL_VERSION from the project version"
#endif

std::string toolVersionText() {
    return std::string(kToolName) + " " + TOVAQUILL_VERSION + "\n";
}

bool writeToolOut(const char* what, const std::string& text) {
    // A short text may sit in the buffer after fwrite, so a full disk can first show at fflush.
    if (fwrite(text.data(), 1, text.size(), stdout) != text.size() || fflush(stdout) != 0) {
        fprintf(stderr, "%s: cannot write %s: %s\n", kToolName, what, strerror(errno));
        return false;
    }
    return true;
}

bool namesDatabase(const std::string& setting, const char* from) {
    std::string why;
    if (isPgConninfo(setting.c_str(), why))
        return true;
    fprintf(stderr,
            "%s: %s is not a PostgreSQL connection string (postgresql://..., "
            "postgres://... or key=value): %s\n",
            kToolName, from, why.c_str());
    return false;
}

GameSaveFile gameSaveFile() {
    // The game's own rule, so the two programs never look in different places.
    const GameDirs dirs = gameDirs();
    GameSaveFile file;
    file.installed = dirs.installed;
    if (!file.installed) {
        file.path = saveFilePath;
        return file;
    }
    file.dir = dirs.dataDir;
    // With no usable data directory the path stays empty too, instead of becoming a file at the
    // root of the disk.
    if (!file.dir.empty())
        file.path = file.dir + "/" + saveFilePath;
    return file;
}

std::string kioskTeamsDatabase(std::string& from) {
    const GameSaveFile game = gameSaveFile();
    if (game.installed && game.dir.empty())
        return "";
    from = game.installed ? game.dir + "/" + kDatabaseNotePath : kDatabaseNotePath;
    std::string text, reason;
    FileStamp stamp;
    switch (readWholeFile(from, text, stamp, reason)) {
    case ReadOutcome::Missing:
        return "";
    case ReadOutcome::Unreadable:
        fprintf(stderr, "%s: warning: cannot read %s (%s); reading the save file\n", kToolName,
                from.c_str(), reason.c_str());
        return "";
    case ReadOutcome::Read:
        break;
    }
    // Its first line that is no comment.
    std::string setting;
    for (size_t at = 0; at < text.size() && setting.empty();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back())))
            line.pop_back();
        if (!line.empty() && line[0] != '#')
            setting = line;
    }
    if (setting.empty())
        return "";
    fprintf(stderr,
            "%s: reading the teams database the kiosk here plays on, as %s says (%s); name a "
            "FILE or --teams URI to read another\n",
            kToolName, from.c_str(), printableBytes(setting).c_str());
    return setting;
}
