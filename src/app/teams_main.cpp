// tovaquill-teams: the operator's look at a save file without starting the
// game. It reads the file with the game's own loader, only ever reads it, and
// needs no display.
#include "app/command_line.h"
#include "app/data_dir.h"
#include "app/tasks_cli.h"
#include "teams/durable_file.h"
#include "teams/save_file.h"
#include "teams/team_list.h"
#include "teams/team_report.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

const char* const kProgram = "tovaquill-teams";

const char* const kUsage =
    "Usage: tovaquill-teams [--csv] [FILE]\n"
    "       tovaquill-teams --print-tasks\n"
    "       tovaquill-teams --check-tasks [FILE]\n"
    "\n"
    "Shows the teams kept in a TOVAQUILL GAME save file, FILE: one row per line\n"
    "of the file, in file order, then how many teams each relationship has.\n"
    "Without FILE it reads the file the game beside it uses: for an installed\n"
    "copy the user's $XDG_DATA_HOME/tovaquill/savedat.bin (by default\n"
    "~/.local/share/tovaquill/savedat.bin), for a copy in a build tree\n"
    "savedat.bin in the current directory.\n"
    "\n"
    "  --csv      the rows as CSV with a header row, without the totals\n"
    "  --help     this text\n"
    "  --version  the version\n"
    "\n"
    "  --print-tasks        the built-in tasks as a tasks file, to start one from\n"
    "  --check-tasks [FILE] checks a tasks file (the one the game would read:\n"
    "                       $TOVAQUILL_TASKS, else tasks.toml) and shows each\n"
    "                       text as the screens will wrap it; exit status 0\n"
    "                       only when the game would accept the file\n"
    "\n"
    "A row gives the line number, the code name, the relationship (the chain of\n"
    "the team's task) and how far the team has come: \"task N of M\", \"finished\",\n"
    "or \"damaged:\" followed by the line as it stands in the file.\n"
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
    "while the game is running.\n"
    "\n"
    "Exit status: 0 when the report was printed, 1 when the file cannot be read\n"
    "or the report cannot be written, 2 for a wrong command line. With\n"
    "--check-tasks: 0 when the game would accept the tasks file, else 1.\n";

// Prints the message and a pointer to --help on standard error and hands back 2, so that a caller
// can return the call itself as the exit status.
int usageError(const std::string& message) {
    fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", kProgram, message.c_str(),
            kProgram);
    return 2;
}

// The flush is part of the test because stdout is buffered: a full disk may show only when the
// buffer is written, after fwrite has already reported every byte as taken.
bool writeOut(const std::string& text) {
    if (fwrite(text.data(), 1, text.size(), stdout) != text.size() || fflush(stdout) != 0) {
        fprintf(stderr, "%s: cannot write the report: %s\n", kProgram, strerror(errno));
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    bool csv = false;
    bool help = false;
    bool version = false;
    bool printTasks = false;
    bool checkTasks = false;
    // Set by "--", after which every argument is a file name, so "-- --csv" names a file called
    // --csv.
    bool optionsEnded = false;
    std::string path;
    // Kept apart from path so that an empty argument counts as a name that was given; it is then
    // turned down below and not replaced by the default file.
    bool pathGiven = false;
    // The loop only notes what was asked for and acts once all arguments are read. An unknown
    // option after --help therefore still ends in exit status 2.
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
        } else if (!optionsEnded && (arg == "--help" || arg == "-h")) {
            help = true;
        } else if (!optionsEnded && arg == "--version") {
            version = true;
        } else if (!optionsEnded && arg.size() > 1 && arg[0] == '-') {
            // A lone "-" does not get here, as its size is 1; it is taken as a file name.
            return usageError("unknown option '" + arg + "'");
        } else if (pathGiven) {
            return usageError("only one file can be named ('" + path + "', then '" + arg + "')");
        } else {
            path = arg;
            pathGiven = true;
        }
    }
    // Help and version come before the checks on combinations, so "--help --csv --print-tasks"
    // prints the help and returns 0.
    if (help)
        return writeOut(kUsage) ? 0 : 1;
    if (version)
        return writeOut(versionText(kProgram)) ? 0 : 1;
    // Each flag adds 0 or 1, so a sum above 1 means that two of the three were given, as with
    // "--csv --check-tasks".
    if (static_cast<int>(printTasks) + static_cast<int>(checkTasks) + static_cast<int>(csv) > 1)
        return usageError("--csv, --print-tasks and --check-tasks go alone");
    if (printTasks && pathGiven)
        return usageError("--print-tasks takes no file");
    if (printTasks)
        return printTasksCommand();
    // Runs before the default save path is filled in, so path is still just what was typed;
    // pathGiven tells an empty name from no name.
    if (checkTasks)
        return checkTasksCommand(path, pathGiven);
    const GameDirs dirs = gameDirs();
    if (!pathGiven && dirs.installed) {
        // Without this stop an empty dataDir would make a path that starts with "/", at the root
        // of the file system.
        if (dirs.dataDir.empty()) {
            fprintf(stderr,
                    "%s: neither HOME nor XDG_DATA_HOME says where the game keeps its "
                    "teams; set one, or name the file\n",
                    kProgram);
            return 1;
        }
        path = dirs.dataDir + "/" + saveFilePath;
    } else if (!pathGiven) {
        // A relative path, so the current directory decides which file is read.
        path = saveFilePath;
    }
    // Catches a name typed as an empty string, which passed the default above because pathGiven is
    // true.
    if (path.empty())
        return usageError("the file name is empty");

    std::string contents, reason;
    FileStamp stamp;
    // Both failing outcomes return from inside the switch, so the loader below only sees contents
    // that were read. The stamp is filled for the reader's sake and not used here.
    switch (readWholeFile(path, contents, stamp, reason)) {
    case ReadOutcome::Read:
        break;
    case ReadOutcome::Missing:
        // The hint depends on how the path was chosen: a named file gets none, a default path gets
        // the advice that fits an installed copy or a build tree.
        fprintf(stderr, "%s: cannot read %s: %s%s\n", kProgram, path.c_str(), reason.c_str(),
                pathGiven        ? ""
                : dirs.installed ? " (the game has saved no team for this user yet, or name "
                                   "the file)"
                                 : " (run it in the game's working directory, or name the file)");
        return 1;
    case ReadOutcome::Unreadable:
        fprintf(stderr, "%s: cannot read %s: %s\n", kProgram, path.c_str(), reason.c_str());
        return 1;
    }
    loadTeamsFromText(contents); // its loading lines are the game's trace, not the report's
    // The loader leaves its result in TeamList, so it has to run before either report is made.
    // Damaged lines do not change the exit status; only a failed write does.
    return writeOut(csv ? teamReportCsv(TeamList) : teamReportTable(TeamList)) ? 0 : 1;
}
