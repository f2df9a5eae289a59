"""A kiosk cut off from its database by the network (a partition: every byte
dropped, the server itself running) plays on from its copy of the teams.

A team is welcomed while the network works. Then, cut off, the kiosk
welcomes a second team under the first code name leased to it, logs the
first team in and confirms its task with both players' keys, and logs the
second team in; the database hears of none of it meanwhile. A second copy of
the game started in the kiosk's directory is refused with one line, and
changes nothing there. Once the network is back, the database holds both
teams exactly once at the right tasks, the welcomed name is no longer
leased, and the kiosk's journal is empty."""

import time

import facts
import harness
from harness import check

FRIENDS = 1  # its place in the relationship menu
FRIENDS_START = facts.STARTS[1 + FRIENDS]
OUTAGE = "tovaquill: the teams database cannot be reached right now"
BACK = "tovaquill: the teams database can be used again"


def welcome(game, name):
    game.new_game(relationship=FRIENDS)
    game.expect_next("GS_TITLE_WELCOME,0", timeout=15)
    harness.check_welcome(game, name)
    game.wait_for_line("GS_INTRO_GAMENAME,0", timeout=40)


def log_in(game, name):
    game.log_in(name)
    game.expect_next("GS_CONTINUE_WELCOMEBACK,0", timeout=15)
    game.expect_next("GS_GAME_CONFIRMATION,0", timeout=10)
    game.wait_drawn(harness.confirmation_shows, "the confirmation")


def teams_in(cluster, binary):
    return [[harness.code_name(binary, int(word), int(suffix)), int(task), int(counter)]
            for word, suffix, task, counter in cluster.psql(
                "teams", "SELECT word_index, suffix, task_index, task_counter FROM teams"
                         " ORDER BY id")]


def test(game, cluster, gate):
    binary = game.binary
    game.expect_start()
    leased = game.leased_names(cluster)
    event = cluster.psql("teams", "SELECT event FROM teams_meta")[0][0]
    online = harness.free_name(binary, cluster)
    check(online not in leased, f"{online} is leased to the kiosk")
    welcome(game, online)
    check(teams_in(cluster, binary) == [[online, FRIENDS_START, 1]],
          f"the team welcomed online: {teams_in(cluster, binary)}")

    gate.silence()
    welcome(game, leased[0])
    log_in(game, online)
    game.answer("a", "j")
    game.expect_next("GS_GAME_SUCCESS,0", timeout=10)
    game.wait_for_line("GS_INTRO_GAMENAME,0", timeout=40)
    log_in(game, leased[0])
    game.escape()
    game.wait_for_line("GS_INTRO_GAMENAME,0", timeout=10)
    entries = game.journal()
    check([entry[0] for entry in entries] == ["welcome", "move"]
          and all(entry[2] == event for entry in entries)
          and entries[0][4:] == [str(FRIENDS_START), leased[0]]
          and entries[1][4:] == [str(FRIENDS_START), str(FRIENDS_START + 1), online],
          f"the journal does not hold the welcome of {leased[0]}, then {online}'s move: {entries}")
    check(teams_in(cluster, binary) == [[online, FRIENDS_START, 1]],
          f"the database heard through a silent network: {teams_in(cluster, binary)}")
    harness.check_second_copy_refused(game)

    gate.heal()
    # A log-in has the kiosk try the database at once, and write what it
    # owes before it answers.
    log_in(game, leased[0])
    game.escape()
    game.wait_for_line("GS_INTRO_GAMENAME,0", timeout=10)
    deadline = time.monotonic() + 60
    while game.journal():
        check(time.monotonic() < deadline, f"the journal kept {game.journal()}")
        time.sleep(0.2)
    teams = teams_in(cluster, binary)
    check(teams == [[online, FRIENDS_START + 1, 2], [leased[0], FRIENDS_START, 1]],
          f"the database does not hold {online} moved once and {leased[0]} welcomed once:"
          f" {teams}")
    check(cluster.psql("teams", "SELECT count(*) FROM conflicts") == [["0"]],
          "a conflict was recorded")
    check(leased[0] not in game.leased_names(cluster),
          f"{leased[0]} is a team and still leased: {game.leased_names(cluster)}")
    errors = game.errors()
    check(len(errors) == 3 and errors[0].startswith(OUTAGE) and errors[1] == BACK
          and errors[2] == facts.JOURNAL_WRITTEN + "1 team welcomed offline written,"
          " 1 confirmation written",
          f"the kiosk did not say once that it was cut off, once that it is back and what it"
          f" wrote: {errors}")
    check(game.save_text() is None, "the kiosk fell back on a save file")
    states = [line for line in game.lines() if facts.STATE_LINE.fullmatch(line)]
    for before, after in zip(states, states[1:]):
        fault = facts.step_fault(before, after)
        check(fault is None, f"{before} -> {after}: {fault}")


harness.main_with_teams(test, gated=True)
