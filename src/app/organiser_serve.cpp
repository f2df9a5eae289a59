// The command line of `tovaquill-teams serve`: which store, which address.
#include "app/command_line.h"
#include "app/data_dir.h"
#include "app/organiser_page.h"
#include "app/tasks_cli.h"

#include "teams/pg_link.h"
#include "teams/save_file.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

// A port where nothing else of the kind usually listens.
constexpr int kDefaultPort = 8419;

// Returns 2 so that a caller can return the call itself. Failures that are not about usage return
// 1 in serveCommand.
int usageError(const std::string& message) {
    fprintf(stderr, "%s serve: %s\nTry '%s --help' for more information.\n", kTeamsProgram,
            message.c_str(), kTeamsProgram);
    return 2;
}

// Takes one to five digits and nothing else, so a sign or a space is refused. Five digits reach at
// most 99999, which atoi can hold, and the last line then cuts the range at 65535: "65535" passes
// and "65536" does not. `port` is overwritten even when the range check fails, so use it only
// after true. 0 is allowed and makes servePage bind to any free port.
bool readPort(const std::string& text, int& port) {
    if (text.empty() || text.size() > 5 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    port = std::atoi(text.c_str());
    return port <= 65535;
}

} // namespace

int serveCommand(int argc, char** argv) {
    std::string bind = "127.0.0.1";
    int port = kDefaultPort;
    PageStore store;
    bool teamsGiven = false, pathGiven = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--bind" || arg == "--port" || arg == "--teams") {
            if (i + 1 == argc)
                return usageError("'" + arg + "' needs a value");
            // The next argument is taken as the value whatever it looks like, even with a leading
            // dash. When an option is repeated, the last value wins.
            const std::string value = argv[++i];
            if (arg == "--bind") {
                bind = value;
            } else if (arg == "--port") {
                if (!readPort(value, port))
                    return usageError("--port takes a number from 0 to 65535, not '" + value + "'");
            } else {
                store.conninfo = value;
                teamsGiven = true;
            }
        } else if (arg.size() > 1 && arg[0] == '-') {
            return usageError("unknown option '" + arg + "'");
        } else if (pathGiven) {
            return usageError("only one file can be named");
        } else {
            // A lone "-" is too short to count as an option and lands here as a file name.
            store.path = arg;
            pathGiven = true;
        }
    }
    // Checked after the loop, so the order of the arguments makes no difference.
    if (teamsGiven && pathGiven)
        return usageError("name a file or --teams, not both");
    if (bind.empty())
        return usageError("--bind needs an address");
    // The environment counts only when the command line names no store, so a named file wins over
    // TOVAQUILL_TEAMS. A variable set to nothing is treated as unset.
    if (!teamsGiven && !pathGiven && getenv("TOVAQUILL_TEAMS") != nullptr &&
        getenv("TOVAQUILL_TEAMS")[0] != '\0')
        store.conninfo = getenv("TOVAQUILL_TEAMS");
    store.database = !store.conninfo.empty();
    if (store.database) {
        std::string why;
        if (!isPgConninfo(store.conninfo.c_str(), why)) {
            fprintf(stderr,
                    "%s: %s is not a PostgreSQL connection string (postgresql://..., "
                    "postgres://... or key=value): %s\n",
                    kTeamsProgram, teamsGiven ? "--teams" : "TOVAQUILL_TEAMS", why.c_str());
            return 1;
        }
    } else if (!pathGiven) {
        const GameDirs dirs = gameDirs();
        if (dirs.installed && dirs.dataDir.empty()) {
            fprintf(stderr,
                    "%s: neither HOME nor XDG_DATA_HOME says where the game keeps its "
                    "teams; set one, or name the file\n",
                    kTeamsProgram);
            return 1;
        }
        // An installed game has its save file under its data directory; otherwise the path stays
        // relative to the working directory.
        store.path = dirs.installed ? dirs.dataDir + "/" + saveFilePath : saveFilePath;
    }
    // The page names teams as the report does: with the words of the event's tasks file.
    useReportWords(store.database ? "" : std::filesystem::path(store.path).parent_path().string());
    // The server's handlers hold a reference to this local `store`. That works because servePage
    // returns only after the server has stopped and its thread has been joined.
    return servePage(store, bind, port);
}
