"""Runs the real game under its own virtual X display and drives it like a player.

A test script is a standalone program called with the game binary and the data
directory (the one holding wav/ and xm/) as its two arguments:

    import harness

    def test(game):
        game.expect_next("GS_INTRO_GAMENAME,0", timeout=10)
        game.press("space")
        game.wait_for_line("GS_TITLE_NEWGAMEMENU,0", timeout=5)

    harness.main(test)

`main` starts Xvfb and the game, runs the test, prints PASS or FAIL and exits
0 or 1. Whatever happens it ends the game and the Xvfb it started (and only
those), and removes its temporary working directory unless TOVAQUILL_E2E_KEEP
is set in the environment; then the directory's path is printed, with the
screenshots taken in it. `main_with_teams` does the same for kiosks that
share the teams of a throwaway PostgreSQL cluster, which it removes after
them.

Whole visits: `open_menu`, `new_game` and `log_in` lead from the attract
screens through the menus (`choose`) to a new team or to the code-name
prompt (`enter_text`); `answer` gives the confirmation's answers;
`expect_screens` checks that the next trace lines are exactly the given ones
and times each screen with a limit by its lines' arrival (TIMED_UPDATES at
RATE updates per second, within TIMING_TOLERANCE, the one allowance of every
wall-clock check); `wait_until` takes screenshots until a picture shows and
`wait_past` lets a time measured from a trace line pass; `check_save` compares
savedat.bin with what it must hold; `restart` starts the game again in the
same working directory, with the save file the last run left. `free_name`
gives the code name a database kiosk's next online welcome gets, and
`check_second_copy_refused` starts the game again beside a running one.

The helpers live in modules by job, and this one gathers the names the tests
use: checks (the failure and the timing allowance), facts (what the game is
known to do: its rate, screen lengths, trace lines, visits and which screen
may follow which), xserver (Xvfb, process groups, keys and screenshots),
picture (colours, texts and the checks of what a screenshot shows) and driver
(the Game and the test's main).
"""

from checks import TIMING_TOLERANCE, TestFailure, check, check_duration  # noqa: F401
from driver import (  # noqa: F401
    KEEP_ENV,
    Game,
    arguments,
    check_second_copy_refused,
    code_name,
    code_words,
    free_name,
    import_teams,
    main,
    main_with_teams,
    report_tool,
)
from facts import INTRO_LINE, NEW_TEAM_VISIT, RATE, TASK_VISIT, TIMED_UPDATES  # noqa: F401
from picture import (  # noqa: F401
    BLACK,
    DARK_BLUE,
    GREEN,
    GREY,
    LIGHT_GREY,
    PALE_YELLOW,
    RED,
    WHITE,
    check_centred_text,
    check_only_on_lines,
    check_text,
    check_welcome,
    confirmation_shows,
    entry_shows,
    menu_shows,
    points_of,
    text_shows,
)
from xserver import die_with_parent, end_group, start_xvfb  # noqa: F401
