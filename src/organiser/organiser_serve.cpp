// The command line of `tovaquill-teams serve`: which store, which address,
// which token, and the certificate for HTTPS.
#include "organiser/organiser_page.h"
#include "organiser/page_access.h"
#include "organiser/tasks_commands.h"
#include "organiser/tool_cli.h"

#include "teams/save_file.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/stat.h>

namespace {

// A port where nothing else of the kind usually listens.
constexpr int kDefaultPort = 8419;

// Returns the exit status 2, so a caller can print and leave in one statement. The failures that
// are not about how the command was typed return 1 instead.
int usageError(const std::string& message) {
    fprintf(stderr, "%s serve: %s\nTry '%s --help' for more information.\n", kToolName,
            message.c_str(), kToolName);
    return 2;
}

bool readPort(const std::string& text, int& port) {
    // At most five digits reach atoi, so the largest number it sees is 99999 and it cannot
    // overflow an int. A sign or a space is refused here too.
    if (text.empty() || text.size() > 5 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    port = std::atoi(text.c_str());
    // "65536" passes the digit check and fails only here, with `port` already overwritten, so a
    // caller must not use `port` after false. 0 is accepted and lets the system choose the port.
    return port <= 65535;
}

// Read no further: the token is on the first line.
constexpr size_t kLongestTokenFile = 4096;

// The token of a file a service keeps: its first line, without spaces
// around. False after one line on standard error that never shows it.
bool readTokenFile(const std::string& path, std::string& token) {
    FILE* file = fopen(path.c_str(), "rb");
    if (file == nullptr) {
        fprintf(stderr, "%s: cannot read the token file %s: %s\n", kToolName, path.c_str(),
                strerror(errno));
        return false;
    }
    // fread's count cuts the buffer to what was really read, so an empty file gives an empty text,
    // which the token check below then refuses.
    std::string text(kLongestTokenFile + 1, '\0');
    text.resize(fread(text.data(), 1, text.size(), file));
    // Asks about the open descriptor, not the path, so the mode is that of the very file just
    // read. This has to come before fclose. Mode 0640 leaves 040 under the mask and warns; 0600
    // leaves 0 and does not.
    struct stat st {};
    const bool othersRead =
        fstat(fileno(file), &st) == 0 && (st.st_mode & (S_IRWXG | S_IRWXO)) != 0;
    fclose(file);
    // Without a newline find gives npos, and substr then takes the whole text.
    token = text.substr(0, text.find('\n'));
    // This also drops the carriage return of a CRLF line. The cast matters: isspace is undefined
    // for a negative char, which a byte above 127 can be.
    while (!token.empty() && std::isspace(static_cast<unsigned char>(token.back())))
        token.pop_back();
    while (!token.empty() && std::isspace(static_cast<unsigned char>(token.front())))
        token.erase(0, 1);
    if (!isTokenText(token)) {
        fprintf(stderr,
                "%s: the token file %s does not begin with a token: 16 to 256 letters, digits, "
                "'-', '.', '_' or '~'\n",
                kToolName, path.c_str());
        return false;
    }
    if (othersRead)
        fprintf(stderr, "%s: warning: others than its owner may read the token file %s\n",
                kToolName, path.c_str());
    return true;
}

} // namespace

int serveCommand(int argc, char** argv) {
    std::string bind = "127.0.0.1";
    int port = kDefaultPort;
    PageStore store;
    bool teamsGiven = false, pathGiven = false;
    std::string tokenFile;
    bool tokenFileGiven = false;
    bool requireToken = false;
    PageTls tls;
    bool certGiven = false, keyGiven = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--require-token") {
            requireToken = true;
        } else if (arg == "--bind" || arg == "--port" || arg == "--teams" ||
                   arg == "--token-file" || arg == "--tls-cert" || arg == "--tls-key") {
            if (i + 1 == argc)
                return usageError("'" + arg + "' needs a value");
            const std::string value = argv[++i];
            if (arg == "--bind") {
                bind = value;
            } else if (arg == "--port") {
                if (!readPort(value, port))
                    return usageError("--port takes a number from 0 to 65535, not '" + value + "'");
            } else if (arg == "--token-file") {
                tokenFile = value;
                tokenFileGiven = true;
            } else if (arg == "--tls-cert") {
                tls.certFile = value;
                certGiven = true;
            } else if (arg == "--tls-key") {
                tls.keyFile = value;
                keyGiven = true;
            } else {
                store.conninfo = value;
                teamsGiven = true;
            }
        } else if (arg.size() > 1 && arg[0] == '-') {
            return usageError("unknown option '" + arg + "'");
        } else if (pathGiven) {
            return usageError("only one file can be named");
        } else {
            store.path = arg;
            pathGiven = true;
        }
    }
    if (teamsGiven && pathGiven)
        return usageError("name a file or --teams, not both");
    if (bind.empty())
        return usageError("--bind needs an address");
    if (tokenFileGiven && tokenFile.empty())
        return usageError("--token-file needs a file");
    if (certGiven != keyGiven)
        return usageError("--tls-cert and --tls-key go together");
    if (certGiven && (tls.certFile.empty() || tls.keyFile.empty()))
        return usageError("--tls-cert and --tls-key need files");
    // The command line's token goes before the environment's.
    PageToken token;
    token.onLoopbackToo = requireToken;
    const std::string tokenFrom = "--token-file " + tokenFile;
    const char* fromEnvironment = getenv("TOVAQUILL_PAGE_TOKEN");
    if (tokenFileGiven) {
        if (!readTokenFile(tokenFile, token.value))
            return 1;
        token.from = tokenFrom.c_str();
    } else if (fromEnvironment != nullptr && fromEnvironment[0] != '\0') {
        if (!isTokenText(fromEnvironment)) {
            fprintf(stderr,
                    "%s: TOVAQUILL_PAGE_TOKEN is no token: 16 to 256 letters, digits, '-', '.', "
                    "'_' or '~'\n",
                    kToolName);
            return 1;
        }
        token.value = fromEnvironment;
        token.from = "TOVAQUILL_PAGE_TOKEN";
    }
    std::string teamsFrom = teamsGiven ? "--teams" : "TOVAQUILL_TEAMS";
    if (!teamsGiven && !pathGiven && getenv("TOVAQUILL_TEAMS") != nullptr &&
        getenv("TOVAQUILL_TEAMS")[0] != '\0')
        store.conninfo = getenv("TOVAQUILL_TEAMS");
    else if (!teamsGiven && !pathGiven && getenv("TOVAQUILL_TEAMS") == nullptr)
        store.conninfo = kioskTeamsDatabase(teamsFrom); // as the kiosk's user
    store.database = !store.conninfo.empty();
    if (store.database) {
        if (!namesDatabase(store.conninfo, teamsFrom.c_str()))
            return 1;
    } else if (!pathGiven) {
        store.path = gameSaveFile().path;
        if (store.path.empty()) {
            fprintf(stderr,
                    "%s: neither HOME nor XDG_DATA_HOME says where the game keeps its "
                    "teams; set one, or name the file\n",
                    kToolName);
            return 1;
        }
    }
    // The page names teams as the report does: with the words of the event's tasks file.
    if (!store.database)
        useEventTasks(std::filesystem::path(store.path).parent_path().string());
    else {
        bool fromDatabase = false;
        if (!useDatabaseTasks(store.conninfo, teamsFrom.c_str(), &fromDatabase))
            return 1;
        // The words are taken once: a page started before any kiosk recorded
        // the event's tasks would name teams with these ones for as long as it runs.
        if (!fromDatabase)
            fprintf(stderr,
                    "%s: warning: the teams database keeps no tasks file of its kiosks yet; "
                    "the page names teams with the tasks here until it is started again "
                    "after a kiosk of this version has started on the database\n",
                    kToolName);
    }
    return servePage(store, bind, port, token, tls);
}
