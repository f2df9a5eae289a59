// tovaquill-teams: the operator's look at the teams without starting the
// game, in a save file or a shared database. It reads with the game's own
// loader, never writes a save file, writes a database only when told to
// (--import, --forget-tasks, --give-back, --retire), and needs no display.
#include "organiser/journal_listing.h"
#include "organiser/organiser_page.h"
#include "organiser/tasks_commands.h"
#include "organiser/teams_transfer.h"
#include "organiser/tool_cli.h"
#include "tasks/team_report.h"
#include "teams/advance_journal.h"
#include "teams/durable_file.h"
#include "teams/save_file.h"
#include "teams/team_list.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

const char* const kUsage =
    "Usage: tovaquill-teams [--csv | --export] [FILE | --teams URI]\n"
    "       tovaquill-teams --import FILE [--teams URI]\n"
    "       tovaquill-teams --forget-tasks [--force] [--teams URI]\n"
    "       tovaquill-teams --print-tasks\n"
    "       tovaquill-teams --check-tasks [FILE] [--teams URI]\n"
    "       tovaquill-teams --journal [FILE]\n"
    "       tovaquill-teams --leases [--teams URI]\n"
    "       tovaquill-teams --give-back KIOSK [--teams URI]\n"
    "       tovaquill-teams --retire KIOSK [--teams URI]\n"
    "       tovaquill-teams serve [FILE | --teams URI] [--bind ADDRESS] [--port N]\n"
    "                             [--token-file FILE] [--require-token]\n"
    "                             [--tls-cert FILE --tls-key FILE]\n"
    "       tovaquill-teams --help | --version\n"
    "\n"
    "Shows the teams kept in a TOVAQUILL GAME save file, FILE, or in the shared\n"
    "PostgreSQL database of several kiosks: one row per team, in file order (in\n"
    "a database, the order the teams were made), then how many teams each\n"
    "relationship has. Without FILE it reads the database named by --teams, else\n"
    "by TOVAQUILL_TEAMS as the game does, else the database the kiosk in the\n"
    "game's directory plays on (its teams-database note, said on standard\n"
    "error), else the file the game beside it uses: for an installed copy the\n"
    "user's $XDG_DATA_HOME/tovaquill/savedat.bin (by default\n"
    "~/.local/share/tovaquill/savedat.bin), for a copy in a build tree\n"
    "savedat.bin in the current directory. The game's directory is the one of\n"
    "that file.\n"
    "\n"
    "  --csv          the rows as CSV with a header row, without the totals\n"
    "  --export       the teams as a save file on standard output, in the form\n"
    "                 the game writes, damaged lines as they were read: a\n"
    "                 database back to a single kiosk, or an archive\n"
    "  --import FILE  copies the teams of save file FILE, in its order and with\n"
    "                 its damaged lines, into the database (--teams or\n"
    "                 TOVAQUILL_TEAMS); its tables are made if missing, and a\n"
    "                 database that already holds teams is refused untouched\n"
    "  --teams URI    the database to use: a PostgreSQL connection string\n"
    "                 (postgresql://..., postgres://... or key=value)\n"
    "  --help         this text\n"
    "  --version      the version\n"
    "\n"
    "  --print-tasks         the built-in tasks, screen texts and code words as a\n"
    "                        tasks file, to start one from\n"
    "  --check-tasks [FILE]  checks a tasks file (the one the game would read:\n"
    "                        $TOVAQUILL_TASKS, else tasks.toml in the game's\n"
    "                        directory) and shows each text as the screens will\n"
    "                        wrap it; with a database (--teams or\n"
    "                        TOVAQUILL_TEAMS) its kiosks must have recorded the\n"
    "                        same tasks, or none yet; exit status 0 only when a\n"
    "                        kiosk would accept the file\n"
    "  --journal [FILE]      what a kiosk of a database has not written to it yet\n"
    "                        (FILE, else the journal beside the save file the\n"
    "                        game would use), one per line: the tasks confirmed\n"
    "                        and the teams welcomed while the database could\n"
    "                        not be reached; the kiosk writes them itself once\n"
    "                        the database answers\n"
    "  --leases              the code names the database (--teams or\n"
    "                        TOVAQUILL_TEAMS) holds for each kiosk's welcomes\n"
    "                        while it cannot reach it: per kiosk its identity,\n"
    "                        its name, when it was last heard of, and the names\n"
    "  --give-back KIOSK     gives back the code names leased to KIOSK (its\n"
    "                        identity, or a name no other kiosk goes by), so\n"
    "                        other kiosks may hand them out: only for a kiosk\n"
    "                        that is gone for good, as a welcome it made offline\n"
    "                        under a name handed out since becomes a conflict\n"
    "  --retire KIOSK        retires KIOSK (as --give-back names it), gone for good:\n"
    "                        refused while it was heard of within the last\n"
    "                        minute; gives its code names back and takes it off\n"
    "                        the page's kiosks. Its moves and conflicts stay in\n"
    "                        the teams' stories; heard of again, it is listed again\n"
    "  --forget-tasks        every kiosk of one database must show the same tasks:\n"
    "                        the first to start records them, and a kiosk with\n"
    "                        other tasks refuses to start. This drops the record\n"
    "                        (--teams or TOVAQUILL_TEAMS), so the next kiosk to\n"
    "                        start records its own; refused, naming them, while\n"
    "                        kiosks were heard of within the last minute\n"
    "  --force               with --forget-tasks: even so\n"
    "\n"
    "  serve           the organiser's live web page of the same teams, read\n"
    "                  only: who plays, who finished, a team's story, and with a\n"
    "                  database every kiosk, the latest moves and the conflicts;\n"
    "                  and at /projector a view for a public screen that names\n"
    "                  no team in play; at /metrics its figures for Prometheus,\n"
    "                  which name no team. Each view asks anew 2 seconds after each\n"
    "                  answer. It prints the address to open and runs until\n"
    "                  SIGINT or SIGTERM\n"
    "  --bind ADDRESS  where it listens (127.0.0.1, this machine only; while it\n"
    "                  listens on loopback it answers only to localhost names).\n"
    "                  On any other address every view but the projector's needs\n"
    "                  the organiser's token: the printed address carries it\n"
    "  --port N        its port (8419; 0 takes any free port)\n"
    "  --token-file FILE\n"
    "                  the token, for a service: the file's first line (16 to\n"
    "                  256 letters, digits, '-', '.', '_' or '~'); also\n"
    "                  TOVAQUILL_PAGE_TOKEN. Without either, 128 random bits.\n"
    "                  A given token is never printed\n"
    "  --require-token\n"
    "                  the token is needed on loopback too (behind a reverse\n"
    "                  proxy on this machine every visitor looks local)\n"
    "  --tls-cert FILE\n"
    "                  HTTPS only, with this certificate (PEM, its chain after\n"
    "                  it); the cookie is Secure. Off loopback without it, the\n"
    "                  token crosses the network in clear\n"
    "  --tls-key FILE  the certificate's key (PEM, no passphrase)\n"
    "\n"
    "Teams are named with the code words of the tasks file the game would read\n"
    "beside the save file ($TOVAQUILL_TASKS, else tasks.toml there), else with\n"
    "the built-in words. From a database, with the tasks its kiosks recorded\n"
    "there; until a kiosk of this version has started on it, with the tasks\n"
    "file the game beside this program would read, with a warning when it is\n"
    "not of the recorded fingerprint. A TOVAQUILL_TASKS of other tasks than the\n"
    "database's is refused.\n"
    "\n"
    "A row gives the line number, the code name, the relationship (the chain of\n"
    "the team's task) and how far the team has come: \"task N of M\" (its place\n"
    "in that chain, as the page shows it), \"finding a partner\" (a single\n"
    "player), \"finished\", or \"damaged:\" followed by the line as it stands in\n"
    "the file. From a database, the report then lists the conflicts, one per\n"
    "line: a move confirmed at a kiosk from an old copy of the teams that the\n"
    "database had gone past, or a welcome whose leased name was taken meanwhile\n"
    "(not in CSV or --export), each team's place named as in the rows:\n"
    "\"FRIENDS task 2 of 8\".\n"
    "\n"
    "The file does not record which chain a finished team was on, so a finished\n"
    "team's relationship is \"-\" (empty in CSV) and the totals count finished\n"
    "teams on a row of their own, \"finished (chain not recorded)\".\n"
    "\n"
    "Bytes of a damaged line outside printable ASCII, and the backslash, are\n"
    "shown as \\xNN (hexadecimal), in the table and in CSV alike. In CSV, a\n"
    "damaged line that begins with =, +, -, @, a tab or a carriage return gets\n"
    "a leading ' so that a spreadsheet shows it as text and never runs it.\n"
    "\n"
    "The file is only read: never changed, moved or locked, so it is safe to run\n"
    "while the game is running. Only --import, --forget-tasks, --give-back and\n"
    "--retire write to a database; the report, CSV, --export, --leases and serve read it\n"
    "in read-only transactions, and --journal reads the kiosk's file alone.\n"
    "\n"
    "Environment:\n"
    "  TOVAQUILL_TEAMS          the database, as for the game, when neither FILE\n"
    "                           nor --teams is given; empty or unset: the file\n"
    "  TOVAQUILL_TASKS          the tasks file the game would read, as for the game\n"
    "  TOVAQUILL_OPERATOR_WORD  the game's operator word, which a tasks file's code\n"
    "                           words must never make a team's code name\n"
    "  TOVAQUILL_PAGE_TOKEN     serve: the organiser's token, without --token-file\n"
    "  XDG_DATA_HOME, HOME      where the installed tool finds the game's files, as\n"
    "                           the game does\n"
    "libpq reads its own PG* variables (what a connection string leaves out).\n"
    "\n"
    "Files:\n"
    "  savedat.bin     the game's save file, read when neither FILE nor a\n"
    "                  database is named (where: see above)\n"
    "  tasks.toml      the event's tasks file the game would read (see above):\n"
    "                  its code words name the teams, its texts tell a team's\n"
    "                  story\n"
    "  teams-journal   beside the save file: what --journal lists by default\n"
    "  teams-database  beside the save file: the database the kiosk there plays\n"
    "                  on, as it notes it, without its password\n"
    "\n"
    "Exit status:\n"
    "  0  done: the report, listing or change was made; --check-tasks: the game\n"
    "     would accept the file (and, with a database, its kiosks recorded the\n"
    "     same tasks or none); serve: stopped by SIGINT or SIGTERM\n"
    "  1  a file or database that cannot be read or used, an import, giving\n"
    "     back, retiring or forgetting the tasks refused, output that cannot be\n"
    "     written, a TOVAQUILL_TASKS of other tasks than the database's kiosks\n"
    "     recorded; --check-tasks: the game\n"
    "     would refuse the file, or the database's kiosks recorded other tasks;\n"
    "     serve: a port in use, a store that cannot be read or a token that\n"
    "     cannot be used\n"
    "  2  a wrong command line, also --import, --forget-tasks, --leases,\n"
    "     --give-back or --retire without a database\n";

// Returns the status instead of exiting, so that main can write "return usageError(...)" at each
// check. Its 2 lets a script tell a wrong command line from a file or database that failed, which
// gives 1.
int usageError(const std::string& message) {
    fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", kToolName, message.c_str(),
            kToolName);
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "serve") {
        for (int i = 2; i < argc; ++i) {
            if (std::string(argv[i]) == "--help" || std::string(argv[i]) == "-h")
                return writeToolOut("the help", kUsage) ? 0 : 1;
        }
        return serveCommand(argc - 1, argv + 1);
    }
    bool csv = false;
    bool exporting = false;
    bool importing = false;
    std::string importPath;
    bool teamsGiven = false;
    std::string teams; // --teams, else TOVAQUILL_TEAMS when no file is named
    bool help = false;
    bool version = false;
    bool printTasks = false;
    bool checkTasks = false;
    bool forgetTasks = false;
    bool journal = false;
    bool leases = false;
    bool givingBack = false;
    std::string giveBack; // --give-back's kiosk
    bool retiring = false;
    std::string retire; // --retire's kiosk
    bool force = false;
    bool optionsEnded = false;
    std::string path;
    bool pathGiven = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (!optionsEnded && arg == "--") {
            optionsEnded = true;
        } else if (!optionsEnded && arg == "--csv") {
            csv = true;
        } else if (!optionsEnded && arg == "--print-tasks") {
            printTasks = true;
        } else if (!optionsEnded && arg == "--check-tasks") {
            checkTasks = true;
        } else if (!optionsEnded && arg == "--journal") {
            journal = true;
        } else if (!optionsEnded && arg == "--leases") {
            leases = true;
        } else if (!optionsEnded && (arg == "--give-back" || arg == "--retire")) {
            if (i + 1 == argc)
                return usageError("'" + arg + "' needs a value");
            (arg == "--retire" ? retiring : givingBack) = true;
            (arg == "--retire" ? retire : giveBack) = argv[++i];
        } else if (!optionsEnded && arg == "--force") {
            force = true;
        } else if (!optionsEnded && arg == "--forget-tasks") {
            forgetTasks = true;
        } else if (!optionsEnded && arg == "--export") {
            exporting = true;
        } else if (!optionsEnded && (arg == "--import" || arg == "--teams")) {
            if (i + 1 == argc)
                return usageError("'" + arg + "' needs a value");
            (arg == "--import" ? importing : teamsGiven) = true;
            (arg == "--import" ? importPath : teams) = argv[++i];
        } else if (!optionsEnded && (arg == "--help" || arg == "-h")) {
            help = true;
        } else if (!optionsEnded && arg == "--version") {
            version = true;
        } else if (!optionsEnded && arg.size() > 1 && arg[0] == '-') {
            return usageError("unknown option '" + arg + "'");
        } else if (pathGiven) {
            return usageError("only one file can be named ('" + path + "', then '" + arg + "')");
        } else {
            path = arg;
            pathGiven = true;
        }
    }
    if (help)
        return writeToolOut("the report", kUsage) ? 0 : 1;
    if (version)
        return writeToolOut("the report", toolVersionText()) ? 0 : 1;
    // --check-tasks may name the database its file must agree with.
    if (static_cast<int>(printTasks) + static_cast<int>(checkTasks) +
            static_cast<int>(csv || exporting || importing || (teamsGiven && !checkTasks) ||
                             leases || givingBack || retiring || force) >
        1)
        return usageError("--print-tasks and --check-tasks go alone, --check-tasks with --teams "
                          "at most");
    if (printTasks && pathGiven)
        return usageError("--print-tasks takes no file");
    if (printTasks)
        return printTasksCommand();
    const char* teamsFrom = teamsGiven ? "--teams" : "TOVAQUILL_TEAMS";
    // Run as a kiosk's user, whose service alone sets TOVAQUILL_TEAMS.
    std::string notePath;
    const auto kioskDatabase = [&] {
        teams = kioskTeamsDatabase(notePath);
        teamsFrom = notePath.c_str();
    };
    if (checkTasks) {
        if (!teamsGiven && getenv("TOVAQUILL_TEAMS") != nullptr)
            teams = getenv("TOVAQUILL_TEAMS");
        else if (!teamsGiven)
            kioskDatabase();
        return checkTasksCommand(path, pathGiven, teams, teamsFrom);
    }
    if (journal && (csv || exporting || importing || teamsGiven || forgetTasks || leases ||
                    givingBack || retiring || force))
        return usageError("--journal takes no other option");
    if (force && !forgetTasks)
        return usageError("--force goes with --forget-tasks alone");
    if (static_cast<int>(leases) + static_cast<int>(givingBack) + static_cast<int>(retiring) +
            static_cast<int>(csv || exporting || importing || forgetTasks) >
        1)
        return usageError("--leases, --give-back and --retire go alone, or with --teams");
    const char* const kioskCommand = leases ? "--leases" : givingBack ? "--give-back" : "--retire";
    if ((leases || givingBack || retiring) && pathGiven)
        return usageError(std::string(kioskCommand) +
                          " takes no file: kiosks and their leases are kept in a database only "
                          "(--teams URI, or TOVAQUILL_TEAMS)");
    if ((givingBack && giveBack.empty()) || (retiring && retire.empty()))
        return usageError(std::string(kioskCommand) + " needs a kiosk's identity or name");
    if (csv && exporting)
        return usageError("--csv and --export cannot go together");
    if (forgetTasks && (csv || exporting || importing || pathGiven))
        return usageError("--forget-tasks takes no other option or file but --teams");
    if (importing && (csv || exporting || pathGiven))
        return usageError("--import takes no other option or file but --teams");
    if (teamsGiven && pathGiven)
        return usageError("name a file or --teams, not both");
    if (!teamsGiven && !pathGiven && getenv("TOVAQUILL_TEAMS") != nullptr)
        teams = getenv("TOVAQUILL_TEAMS");
    else if (!teamsGiven && !pathGiven && !journal)
        kioskDatabase();
    const TeamsOutput output = exporting ? TeamsOutput::SaveFile
                               : csv     ? TeamsOutput::Csv
                                         : TeamsOutput::Table;
    if (forgetTasks) {
        if (teams.empty())
            return usageError("--forget-tasks needs a database: --teams URI, or TOVAQUILL_TEAMS");
        return forgetDatabaseTasks(teams, teamsFrom, force);
    }
    if (leases || givingBack || retiring) {
        if (teams.empty())
            return usageError(std::string(kioskCommand) +
                              " needs a database: --teams URI, or TOVAQUILL_TEAMS");
        if (givingBack)
            return giveBackKioskLeases(teams, teamsFrom, giveBack);
        if (retiring)
            return retireKiosk(teams, teamsFrom, retire);
        if (!useDatabaseTasks(teams, teamsFrom))
            return 1;
        return showLeases(teams, teamsFrom);
    }
    if (importing) {
        if (teams.empty())
            return usageError("--import needs a database: --teams URI, or TOVAQUILL_TEAMS");
        return importSaveFile(importPath, teams, teamsFrom);
    }
    if (!teams.empty() && !journal) {
        if (output != TeamsOutput::SaveFile && !useDatabaseTasks(teams, teamsFrom))
            return 1;
        return showDatabaseTeams(teams, teamsFrom, output);
    }
    const GameSaveFile game = gameSaveFile();
    if (!pathGiven) {
        if (game.path.empty()) {
            fprintf(stderr,
                    "%s: neither HOME nor XDG_DATA_HOME says where the game keeps its "
                    "teams; set one, or name the file\n",
                    kToolName);
            return 1;
        }
        path = game.path;
    }
    if (path.empty())
        return usageError("the file name is empty");
    if (journal) {
        const std::string journalFile = pathGiven ? path : directoryOf(path) + "/" + journalPath;
        // Its entries name teams in the words of the kiosk's tasks file.
        useEventTasks(directoryOf(journalFile));
        return showJournal(journalFile);
    }

    std::string reason;
    switch (readTeamsFile(path, reason)) {
    case ReadOutcome::Read:
        break;
    case ReadOutcome::Missing:
        fprintf(stderr, "%s: cannot read %s: %s%s\n", kToolName, path.c_str(), reason.c_str(),
                pathGiven        ? ""
                : game.installed ? " (the game has saved no team for this user yet, or name "
                                   "the file)"
                                 : " (run it in the game's working directory, or name the file)");
        return 1;
    case ReadOutcome::Unreadable:
        fprintf(stderr, "%s: cannot read %s: %s\n", kToolName, path.c_str(), reason.c_str());
        return 1;
    }
    if (output != TeamsOutput::SaveFile)
        useEventTasks(std::filesystem::path(path).parent_path());
    return writeTeamsOutput(output, allTeams);
}
