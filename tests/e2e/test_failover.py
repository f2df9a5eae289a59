"""The kiosk follows the event's database to its standby.

The game names a primary and its synchronous streaming standby, the primary
first, as operators set it up. A team is welcomed on the primary; then the
primary's machine dies (the server killed at once). The kiosk plays on from
its copy: the team logs in and its players confirm the task, into the
kiosk's journal. The standby is promoted; the kiosk finds it by itself, at
the next log-in, and writes the move there once; a new team's welcome after
that is made there too, under the first free name."""

import os
import sys
import time
import traceback

import facts
import harness
from driver import _play
from harness import check

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
from pgcluster import PgCluster  # noqa: E402

FRIENDS = 1  # its place in the relationship menu; its chain starts at task 9
OUTAGE = "tovaquill: the teams database cannot be reached right now"
BACK = "tovaquill: the teams database can be used again"


def welcome(game, name):
    """The team is made by the time its welcome shows."""
    game.new_game(relationship=FRIENDS)
    game.expect_next("GS_TITLE_WELCOME,0", timeout=10)
    harness.check_welcome(game, name)
    game.expect_next("GS_GAME_LEVELX,0", timeout=10)


def teams_in(cluster, binary):
    return [[harness.code_name(binary, int(word), int(suffix)), int(task), int(counter)]
            for word, suffix, task, counter in cluster.psql(
                "teams", "SELECT word_index, suffix, task_index, task_counter FROM teams"
                         " ORDER BY id")]


def test(game, primary, standby):
    binary = game.binary
    game.expect_start()
    name = harness.free_name(binary, primary)
    welcome(game, name)
    check(teams_in(primary, binary) == [[name, 9, 1]],
          f"{name} is not on the primary: {teams_in(primary, binary)}")
    game.wait_for_line("GS_INTRO_GAMENAME,0", timeout=40)
    primary.kill()

    game.log_in(name)
    game.expect_next("GS_CONTINUE_WELCOMEBACK,0", timeout=15)
    game.expect_next("GS_GAME_CONFIRMATION,0", timeout=10)
    game.wait_drawn(harness.confirmation_shows, "the confirmation")
    game.answer("a", "j")
    game.expect_next("GS_GAME_SUCCESS,0", timeout=10)
    moves = game.journal()
    check(len(moves) == 1 and moves[0][0] == "move" and moves[0][4:] == ["9", "10", name],
          f"the journal does not hold {name}'s move from task 9 to 10: {moves}")
    game.wait_for_line("GS_INTRO_GAMENAME,0", timeout=40)

    standby.promote()
    # A log-in has the kiosk try its database at once and write what it owes
    # before it answers.
    game.log_in(name)
    game.expect_next("GS_CONTINUE_WELCOMEBACK,0", timeout=15)
    game.expect_next("GS_GAME_CONFIRMATION,0", timeout=10)
    game.escape()
    game.wait_for_line("GS_INTRO_GAMENAME,0", timeout=10)
    deadline = time.monotonic() + 30
    while game.journal():
        check(time.monotonic() < deadline, f"the journal kept {game.journal()}")
        time.sleep(0.2)
    story = standby.psql("teams", "SELECT welcome, from_task, to_task FROM moves ORDER BY id")
    check(teams_in(standby, binary) == [[name, 10, 2]] and
          story == [["t", "9", "9"], ["f", "9", "10"]],
          f"the promoted standby does not hold {name} moved once: {teams_in(standby, binary)},"
          f" its story {story}")
    check(standby.psql("teams", "SELECT count(*) FROM conflicts") == [["0"]],
          "a conflict was recorded")
    merged = standby.psql("teams", "SELECT merged_welcomes, merged_moves, merged_conflicts"
                                   f" FROM kiosks WHERE id = '{game.kiosk_id()}'")
    check(merged == [["0", "1", "0"]], f"what the kiosk's return merged: {merged}")

    second = harness.free_name(binary, standby)
    welcome(game, second)
    teams = teams_in(standby, binary)
    check(teams == [[name, 10, 2], [second, 9, 1]],
          f"the promoted standby does not hold {second} welcomed after {name}: {teams}")
    errors = game.errors()
    check(len(errors) == 3 and errors[0].startswith(OUTAGE) and errors[1] == BACK
          and errors[2] == facts.JOURNAL_WRITTEN + "1 confirmation written",
          f"expected one line for the lost primary, one for its return and one for what it"
          f" wrote: {errors}")
    check(game.proc.poll() is None, "the kiosk ended")


def main():
    binary, data_dir = harness.arguments()
    code = 1
    try:
        with PgCluster(synchronous_commit=True) as primary, \
                primary.standby("replica") as standby:
            primary.create_database("teams")
            standby.catch_up()
            game = harness.Game(binary, data_dir, env={
                "TOVAQUILL_TEAMS": PgCluster.uri_of([primary, standby], "teams")})
            code = _play(test, [game], primary, standby)
    except Exception:  # the clusters themselves
        traceback.print_exc()
    sys.exit(code)


main()
