#include "organiser/tool_cli.h"

#include "teams/durable_file.h"
#include "teams/save_file.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#ifndef TOVAQUILL_VERSION
#error "the build defines TOVAQUILL_VERSION from the project version"
#endif

namespace {

bool isDir(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The rule the game follows (app/data_dir.cpp): installed when its assets
// stand in share/games/tovaquill beside the program's directory.
bool installedCopy() {
    char exe[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0)
        return false; // cannot tell where we are: behave as from the source tree
    exe[n] = '\0';
    const std::string assets = directoryOf(directoryOf(exe)) + "/share/games/tovaquill";
    return isDir(assets + "/wav") && isDir(assets + "/xm");
}

// Relative values are invalid by the XDG rules and are ignored.
std::string userDataDir() {
    const char* xdg = getenv("XDG_DATA_HOME");
    if (xdg != nullptr && xdg[0] == '/')
        return std::string(xdg) + "/tovaquill";
    const char* home = getenv("HOME");
    if (home != nullptr && home[0] == '/')
        return std::string(home) + "/.local/share/tovaquill";
    return "";
}

} // namespace

std::string toolVersionText() {
    return std::string(kToolName) + " " + TOVAQUILL_VERSION + "\n";
}

bool writeToolOut(const char* what, const std::string& text) {
    if (fwrite(text.data(), 1, text.size(), stdout) != text.size() || fflush(stdout) != 0) {
        fprintf(stderr, "%s: cannot write %s: %s\n", kToolName, what, strerror(errno));
        return false;
    }
    return true;
}

GameSaveFile gameSaveFile() {
    GameSaveFile file;
    file.installed = installedCopy();
    if (!file.installed) {
        file.path = saveFilePath;
        return file;
    }
    const std::string dir = userDataDir();
    if (!dir.empty())
        file.path = dir + "/" + saveFilePath;
    return file;
}
