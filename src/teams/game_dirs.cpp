/*
 * Works out from the running program's own path whether it is an installed copy, and if so where
 * its assets and the user's data lie. gameDirs reads the path, installedAssetDir tests it, and
 * userDataDir is asked only when that test succeeds.
 */
#include "teams/game_dirs.h"

#include "teams/durable_file.h"

#include <climits>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool isDir(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

std::string installedAssetDir(const std::string& exePath) {
    const std::string binDir = directoryOf(exePath);
    // A program at /opt/x/bin/game gives the candidate /opt/x/share/games/tovaquill.
    std::string candidate = directoryOf(binDir) + "/share/games/tovaquill";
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

GameDirs gameDirs() {
    GameDirs dirs;
    char exe[PATH_MAX];
    // readlink writes no terminator, so one byte is held back for it.
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0)
        return dirs; // cannot tell where we are: behave as from a build tree
    exe[n] = '\0';
    dirs.assetDir = installedAssetDir(exe);
    dirs.installed = !dirs.assetDir.empty();
    if (dirs.installed)
        dirs.dataDir = userDataDir();
    return dirs;
}
