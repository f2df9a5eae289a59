"""Two kiosks, each the real game on its own virtual display, share one
throwaway database: a team welcomed at kiosk A logs in and confirms its task
at kiosk B, the operator's report then shows it at its next task, and a code
name is never handed out twice, whichever kiosk welcomes the next team: each
takes the first name that no team holds and no kiosk has leased for its
welcomes in an outage."""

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


def welcomed_free(game, cluster):
    """A new team welcomed under the first free name; returns the name."""
    name = harness.free_name(game.binary, cluster)
    welcome(game, name)
    return name


def test(kiosk_a, kiosk_b, cluster):
    uri = cluster.uri("teams")
    program = harness.report_tool(kiosk_a.binary)
    kiosk_a.expect_start()
    kiosk_b.expect_start()
    leased = cluster.psql("teams", "SELECT count(*), count(DISTINCT kiosk) FROM leases")
    check(leased == [["16", "2"]], f"each kiosk leases 8 names as it starts: {leased}")

    first = welcomed_free(kiosk_a, cluster)
    # Its welcome has ended: the team logs in at the other kiosk at once.
    kiosk_b.log_in(first)
    kiosk_b.expect_next("GS_CONTINUE_WELCOMEBACK,0", timeout=10)
    kiosk_b.expect_next("GS_GAME_CONFIRMATION,0", timeout=10)
    kiosk_b.answer("a", "j")
    kiosk_b.expect_next("GS_GAME_SUCCESS,0", timeout=10)
    rows = [line.split() for line in report(program, uri).splitlines()]
    check(["1", first, "FRIENDS", "task", "2", "of", "8"] in rows,
          f"the report does not show {first} at its next task: {rows}")
    check(cluster.psql("teams", "SELECT task_index, task_counter FROM teams")
          == [["10", "2"]], "the confirmation is not in the database as one step")

    # Kiosk B has seen only the first team, kiosk A only the team it made;
    # each welcomes the first name free over both.
    back_at_title(kiosk_b)
    second = welcomed_free(kiosk_b, cluster)
    back_at_title(kiosk_a)
    third = welcomed_free(kiosk_a, cluster)
    names = [harness.code_name(kiosk_a.binary, int(word), int(suffix)) for word, suffix in
             cluster.psql("teams", "SELECT word_index, suffix FROM teams ORDER BY id")]
    check(names == [first, second, third] and len(set(names)) == 3,
          f"names in the database: {names}, welcomed {[first, second, third]}")
    check(cluster.psql("teams", "SELECT count(*) FROM leases") == [["16"]],
          "an online welcome took a leased name")
    for kiosk in (kiosk_a, kiosk_b):
        check(kiosk.proc.poll() is None, "a kiosk ended")
        check(kiosk.errors() == [], f"a kiosk complained: {kiosk.errors()}")


harness.main_with_teams(test, kiosks=2)
