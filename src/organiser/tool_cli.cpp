/*
 * Gives the commands checked output, a check of the database setting and the game's save path; the
 * helpers that return false have already printed the reason, so callers only choose the exit
 * status.
 */
#include "organiser/tool_cli.h"

#include "teams/game_dirs.h"
#include "teams/pg_link.h"
#include "teams/save_file.h"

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
