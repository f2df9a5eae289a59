/*
 * Prepares the directory an installed copy works in and moves the process there. enterDataDir
 * takes both paths from gameDirs, has copyMissing fill in the assets, and changes directory only
 * once that has fully succeeded. Files already present are left alone, so later runs copy just
 * what is lacking. Failures are printed where they happen and travel up as false.
 */
#include "app/data_dir.h"

#include "teams/durable_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool isDir(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Creates missing parents first by calling itself on the parent path; an empty path or an existing
// directory ends the recursion.
bool makeDirs(const std::string& path) {
    if (path.empty() || isDir(path))
        return true;
    if (!makeDirs(directoryOf(path)))
        return false;
    // EEXIST counts as success because another process may create the directory after the check
    // above.
    return mkdir(path.c_str(), 0755) == 0 || errno == EEXIST;
}

void report(const std::string& what, const std::string& path, const std::string& reason) {
    fprintf(stderr, "tovaquill: %s %s: %s\n", what.c_str(), path.c_str(), reason.c_str());
}

// Reads errno, so it must be called straight after the call that failed.
void report(const std::string& what, const std::string& path) {
    report(what, path, strerror(errno));
}

// Written the way the save file is, so a copy cut short never looks complete.
bool copyFile(const std::string& from, const std::string& to) {
    std::string contents;
    std::string reason;
    FileStamp stamp;
    if (readWholeFile(from, contents, stamp, reason) != ReadOutcome::Read) {
        report("cannot read", from, reason);
        return false;
    }
    if (!replaceFile(to, contents, stamp, reason)) {
        report("cannot create", to, reason);
        return false;
    }
    return true;
}

} // namespace

bool copyMissing(const std::string& fromDir, const std::string& toDir) {
    if (!makeDirs(toDir)) {
        report("cannot create", toDir);
        return false;
    }
    DIR* dir = opendir(fromDir.c_str());
    if (!dir) {
        report("cannot read", fromDir);
        return false;
    }
    bool ok = true;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        // Following these would recurse into the same directory or climb out of it.
        if (name == "." || name == "..")
            continue;
        const std::string from = fromDir + "/" + name;
        const std::string to = toDir + "/" + name;
        if (isDir(from))
            ok = copyMissing(from, to) && ok;
        else if (!pathExists(to))
            ok = copyFile(from, to) && ok;
    }
    closedir(dir);
    return ok;
}

bool enterDataDir() {
    const GameDirs dirs = gameDirs();
    if (!dirs.installed)
        return true;
    if (dirs.dataDir.empty()) {
        fprintf(stderr, "tovaquill: set HOME or XDG_DATA_HOME so the game has a place for its "
                        "save file\n");
        return false;
    }
    // Copying comes before chdir, since a relative path would mean another place afterwards.
    if (!copyMissing(dirs.assetDir, dirs.dataDir))
        return false;
    if (chdir(dirs.dataDir.c_str()) != 0) {
        report("cannot enter", dirs.dataDir);
        return false;
    }
    return true;
}
