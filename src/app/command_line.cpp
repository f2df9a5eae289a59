/*
 * Turns the game's arguments into an exit status or the go-ahead to start, and builds the texts
 * they ask for. gameCommandLine reads the whole command line before it answers, then passes a
 * finished string to writeOut, whose result decides between status 0 and 1. The help is a fixed
 * text plus a closing sentence worked out at run time from gameDirs, so it fits the copy that
 * prints it. versionText and writeOut take the program's name as a parameter and keep no state
 * between calls.
 */
#include "app/command_line.h"

#include "app/data_dir.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#ifndef TOVAQUILL_VERSION
#error "the build defines TOVAQUILL_VERSION from the project version"
#endif

namespace {

// Adjacent literals, joined by the compiler into one string. Defaults, limits and exit statuses
// are restated here by hand, so a change to the code behind them needs the same change in this
// text.
const char* const kGameUsage =
    "Usage: tovaquill [--help | --version]\n"
    "\n"
    "TOVAQUILL GAME, a party game of real-life tasks for one or two players at one\n"
    "keyboard. It runs unattended and only ends when the operator word is typed at\n"
    "the code-word prompt.\n"
    "\n"
    "  --help     this text\n"
    "  --version  the version\n"
    "\n"
    "Environment:\n"
    "  TOVAQUILL_WINDOW         1: run in a 640x480 window instead of the full screen\n"
    "  TOVAQUILL_OPERATOR_WORD  the word that ends the game at the code-word prompt\n"
    "                           (1 to 17 lower-case letters or digits; default zorp)\n"
    "  TOVAQUILL_TEAMS          empty or unset: the teams are kept in the save file;\n"
    "                           a PostgreSQL connection string: the teams live in\n"
    "                           that database, shared by every kiosk that names it\n"
    "  TOVAQUILL_KIOSK_NAME     with a database: the name the organiser's page shows\n"
    "                           for this kiosk (default: the host name)\n"
    "  TOVAQUILL_TASKS          a tasks file to use instead of tasks.toml in the\n"
    "                           game's directory\n"
    "  NOTIFY_SOCKET            set by systemd when the game runs as a service: the\n"
    "                           game reports there when it is ready and when it\n"
    "                           stops, and pings the watchdog from its frame loop\n"
    "  XDG_DATA_HOME, HOME      an installed copy keeps its files in\n"
    "                           $XDG_DATA_HOME/tovaquill, else in\n"
    "                           ~/.local/share/tovaquill\n"
    "The libraries read their own: DISPLAY (the X display), libpq's PG* variables\n"
    "(what a connection string leaves out) and systemd's WATCHDOG_USEC.\n"
    "\n"
    "Files:\n"
    "  savedat.bin  the teams, one line per team\n"
    "  wav/, xm/    the sounds and the music\n"
    "  tasks.toml   the event's own tasks, and optionally the screens' texts and\n"
    "               code words in its language (see tovaquill-teams --print-tasks\n"
    "               and --check-tasks)\n"
    "  teams-journal\n"
    "               with a database: the confirmed tasks and offline welcomes\n"
    "               not yet written into it (tovaquill-teams --journal lists\n"
    "               them)\n"
    "  share/games/tovaquill/\n"
    "               installed: the sounds and music copied on the first run\n"
    "  lib/systemd/user/tovaquill.service\n"
    "               installed: the kiosk's user service\n"
    "A copy in a build tree uses them in the working directory. An installed copy\n"
    "uses $XDG_DATA_HOME/tovaquill, else ~/.local/share/tovaquill, and copies wav/\n"
    "and xm/ there from share/games/tovaquill beside its own directory on its first\n"
    "run.\n"
    "\n"
    "Exit status:\n"
    "  0  after the operator word, --help or --version\n"
    "  1  the game cannot start or go on, said in one line on standard error: no\n"
    "     display, no place for its files, a tasks file it refuses, another copy\n"
    "     running in the same directory, a TOVAQUILL_TEAMS setting that can never\n"
    "     work (also found later, when a database out of reach at start-up answers)\n"
    "  2  a wrong command line\n"
    "A stop signal (SIGTERM, SIGINT, SIGHUP) saves the teams and ends the game by\n"
    "that signal.\n";

// The line of the help that tells where this very copy keeps its files.
std::string whereThisCopyIs() {
    const GameDirs dirs = gameDirs();
    // Tested first because a copy that is not installed uses the working directory whatever
    // dataDir holds.
    if (!dirs.installed)
        return "This copy is not installed: it uses the working directory.\n";
    // enterDataDir refuses to start in this case, but the help still answers and says what is
    // unset.
    if (dirs.dataDir.empty())
        return "This copy is installed, but neither HOME nor XDG_DATA_HOME names a place\n"
               "for its files.\n";
    return "This copy is installed: its files are in " + dirs.dataDir + ".\n";
}

} // namespace

// Success means the text has left the stdio buffer, not just entered it. An empty text writes 0 of
// 0 bytes, so the flush alone decides.
bool writeOut(const char* program, const char* what, const std::string& text) {
    // fwrite may only fill the buffer, so an error such as a full disk can first show at fflush.
    // The flush is skipped after a short write, which leaves errno as that write set it.
    if (fwrite(text.data(), 1, text.size(), stdout) != text.size() || fflush(stdout) != 0) {
        fprintf(stderr, "%s: cannot write %s: %s\n", program, what, strerror(errno));
        return false;
    }
    return true;
}

std::string versionText(const char* program) {
    // The first operand has to be a std::string: two C strings cannot be joined with +.
    return std::string(program) + " " + TOVAQUILL_VERSION + "\n";
}

std::string gameHelpText() {
    return kGameUsage + std::string("\n") + whereThisCopyIs();
}

// Arguments only set flags until all have been read, so an unknown one wins wherever it stands:
// "--help --bogus" prints no help and gives 2. A text that cannot be written gives 1.
int gameCommandLine(int argc, char** argv) {
    bool help = false, version = false;
    // argv[0] is the program's own name. With no further arguments the loop does nothing and the
    // result is -1.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            help = true;
        } else if (arg == "--version") {
            version = true;
        } else {
            fprintf(stderr,
                    "tovaquill: unknown argument '%s'\n"
                    "Try 'tovaquill --help' for more information.\n",
                    argv[i]);
            // Leaves at the first unknown argument, so one run reports just one.
            return 2;
        }
    }
    // Help goes before the version whatever their order: "--version --help" prints the help alone.
    if (help)
        return writeOut(kGameProgram, "to standard output", gameHelpText()) ? 0 : 1;
    if (version)
        return writeOut(kGameProgram, "to standard output", versionText(kGameProgram)) ? 0 : 1;
    // Negative, so it cannot be mistaken for an exit status; main goes on to start the game only
    // when it sees a value below 0.
    return -1;
}
