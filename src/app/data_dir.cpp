#include "app/data_dir.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool isDir(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

std::string parentOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool makeDirs(const std::string& path) {
    if (path.empty() || isDir(path))
        return true;
    if (!makeDirs(parentOf(path)))
        return false;
    return mkdir(path.c_str(), 0755) == 0 || errno == EEXIST;
}

void report(const std::string& what, const std::string& path) {
    fprintf(stderr, "tovaquill: %s %s: %s\n", what.c_str(), path.c_str(), strerror(errno));
}

// Copies through a temporary name, so a copy cut short never looks complete.
bool copyFile(const std::string& from, const std::string& to) {
    const int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        report("cannot read", from);
        return false;
    }
    const std::string tmp = to + ".part";
    const int out = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0) {
        report("cannot create", tmp);
        close(in);
        return false;
    }
    bool ok = true;
    char buffer[65536];
    for (;;) {
        const ssize_t n = read(in, buffer, sizeof buffer);
        if (n == 0)
            break;
        if (n < 0 || write(out, buffer, static_cast<size_t>(n)) != n) {
            report("cannot copy", from);
            ok = false;
            break;
        }
    }
    close(in);
    if (close(out) != 0 && ok) {
        report("cannot write", tmp);
        ok = false;
    }
    if (ok && rename(tmp.c_str(), to.c_str()) != 0) {
        report("cannot create", to);
        ok = false;
    }
    if (!ok)
        unlink(tmp.c_str());
    return ok;
}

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
        if (name == "." || name == "..")
            continue;
        const std::string from = fromDir + "/" + name;
        const std::string to = toDir + "/" + name;
        if (isDir(from))
            ok = copyMissing(from, to) && ok;
        else if (!exists(to))
            ok = copyFile(from, to) && ok;
    }
    closedir(dir);
    return ok;
}

} // namespace

std::string installedAssetDir(const std::string& exePath) {
    const std::string binDir = parentOf(exePath);
    std::string candidate = parentOf(binDir) + "/share/games/tovaquill";
    if (isDir(candidate + "/wav") && isDir(candidate + "/xm"))
        return candidate;
    return "";
}

std::string userDataDir() {
    const char* xdg = getenv("XDG_DATA_HOME");
    // Relative values are invalid by the XDG rules and are ignored.
    if (xdg && xdg[0] == '/')
        return std::string(xdg) + "/tovaquill";
    const char* home = getenv("HOME");
    if (home && home[0] == '/')
        return std::string(home) + "/.local/share/tovaquill";
    return "";
}

bool prepareDataDir(const std::string& assetDir, const std::string& dataDir) {
    return copyMissing(assetDir, dataDir);
}

GameDirs gameDirs() {
    GameDirs dirs;
    char exe[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0)
        return dirs; // cannot tell where we are: behave as from the source tree
    exe[n] = '\0';
    dirs.assetDir = installedAssetDir(exe);
    dirs.installed = !dirs.assetDir.empty();
    if (dirs.installed)
        dirs.dataDir = userDataDir();
    return dirs;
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
    if (!prepareDataDir(dirs.assetDir, dirs.dataDir))
        return false;
    if (chdir(dirs.dataDir.c_str()) != 0) {
        report("cannot enter", dirs.dataDir);
        return false;
    }
    return true;
}
