"""Two kiosks, each the real game on its own virtual display, share one
throwaway database: a team welcomed at kiosk A logs in and confirms its task
at kiosk B, the operator's report then shows it at its next task, and a code
name is never handed out twice, whichever kiosk welcomes the next team."""

import subprocess

import harness
from harness import check

FRIENDS = 1  # its place in the relationship menu; its chain starts at task 9


def welcome(game, name):
    """A new FRIENDS team welcomed under `name`, seen on the screen; returns
    once the welcome has ended."""
    game.new_game(relationship=FRIENDS)
    game.expect_next("GS_TITLE_WELCOME,0", timeout=10)
    harness.check_welcome(game, name)
    game.expect_next("GS_GAME_LEVELX,0", timeout=10)


def back_at_title(game):
    game.wait_for_line("GS_INTRO_GAMENAME,0", timeout=40)


def report(program, uri):
    done = subprocess.run([program, "--teams", uri], capture_output=True, text=True, timeout=30)
    check(done.returncode == 0 and done.stderr == "", f"the report failed: {done.stderr!r}")
    return done.stdout


def test(kiosk_a, kiosk_b, cluster):
    uri = cluster.uri("teams")
    program = harness.report_tool(kiosk_a.binary)
    kiosk_a.expect_start()
    kiosk_b.expect_start()

    welcome(kiosk_a, "angle")
    # Its welcome has ended: the team logs in at the other kiosk at once.
    kiosk_b.log_in("angle")
    kiosk_b.expect_next("GS_CONTINUE_WELCOMEBACK,0", timeout=10)
    kiosk_b.expect_next("GS_GAME_CONFIRMATION,0", timeout=10)
    kiosk_b.answer("a", "j")
    kiosk_b.expect_next("GS_GAME_SUCCESS,0", timeout=10)
    shown = report(program, uri)
    check("   1  angle      FRIENDS       task 2 of 8\n" in shown,
          f"the report does not show angle at its next task:\n{shown}")
    check(cluster.psql("teams", "SELECT task_index, task_counter FROM teams")
          == [["10", "2"]], "the confirmation is not in the database as one step")

    # Kiosk B has seen only angle, kiosk A only the team it made; each
    # welcomes the first name free over both.
    back_at_title(kiosk_b)
    welcome(kiosk_b, "ant")
    back_at_title(kiosk_a)
    welcome(kiosk_a, "apple")
    names = cluster.psql("teams", "SELECT word_index, suffix FROM teams ORDER BY id")
    check(names == [["0", "0"], ["1", "0"], ["2", "0"]], f"names in the database: {names}")
    for kiosk in (kiosk_a, kiosk_b):
        check(kiosk.proc.poll() is None, "a kiosk ended")
        check(kiosk.errors() == [], f"a kiosk complained: {kiosk.errors()}")


harness.main_with_teams(test, kiosks=2)
