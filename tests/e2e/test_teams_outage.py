"""The shared database's server stops while kiosks run.

A kiosk that has never had a copy of the teams (a fresh game directory, the
server down from its start) turns a log-in and a welcome away: each shows the
message that the teams cannot be reached, then the title, and the kiosk keeps
running, saying so once on standard error. When the server is back, the same
log-in works and the next welcome gets the first free name, without the
kiosk being restarted.

A kiosk that had the teams before the server stopped plays on from its copy:
a team logs in and confirms its task, which goes into the kiosk's journal; a
new team is welcomed under the first code name leased to the kiosk. When the
server is back, the database holds both exactly once, and the journal is
empty."""

import time

import facts
import harness
from harness import GREY, PALE_YELLOW, check

FRIENDS = 1  # its place in the relationship menu; its chain starts at task 9
UNREACHABLE = ["THE TEAMS", "CANNOT BE REACHED", "RIGHT NOW.", "TRY AGAIN", "IN A MINUTE."]
UNREACHABLE_TOPS = [20, 35, 50, 75, 90]
OUTAGE = "tovaquill: the teams database cannot be reached right now"
BACK = "tovaquill: the teams database can be used again"
LEASES = 8  # names each kiosk holds for its welcomes in an outage


def check_unreachable_screen(game):
    game.wait_drawn(
        lambda shot: harness.text_shows(shot, GREY, UNREACHABLE[1], UNREACHABLE_TOPS[1]),
        "the message that the teams cannot be reached")
    shots = game.screenshots("unreachable")
    check(game.no_new_line(), "the message ended before its screenshots")
    for text, top in zip(UNREACHABLE, UNREACHABLE_TOPS):
        harness.check_centred_text(shots, GREY, text, top, first_column=None)
    check(not harness.points_of(shots, PALE_YELLOW), "a code name is shown")


def outage_visit(game):
    """The message, then the title, the kiosk running."""
    game.expect_next("GS_CONTINUE_TEAMSUNREACHABLE,0", timeout=15)
    check_unreachable_screen(game)
    game.expect_next("GS_INTRO_GAMENAME,0", timeout=15)
    check(game.proc.poll() is None, "the kiosk ended")


def welcome(game, name):
    game.new_game(relationship=FRIENDS)
    game.expect_next("GS_TITLE_WELCOME,0", timeout=10)
    harness.check_welcome(game, name)
    game.expect_next("GS_GAME_LEVELX,0", timeout=10)


def log_in_and_leave(game, name):
    game.log_in(name)
    game.expect_next("GS_CONTINUE_WELCOMEBACK,0", timeout=15)
    game.expect_next("GS_GAME_CONFIRMATION,0", timeout=10)
    game.escape()
    game.wait_for_line("GS_INTRO_GAMENAME,0", timeout=10)


def check_steps(game):
    # The storm's checker knows the outage screen's ways in and out.
    states = [line for line in game.lines() if facts.STATE_LINE.fullmatch(line)]
    for before, after in zip(states, states[1:]):
        fault = facts.step_fault(before, after)
        check(fault is None, f"{before} -> {after}: {fault}")


def names_in(cluster, binary):
    return [[harness.code_name(binary, int(word), int(suffix)), int(task), int(counter)]
            for word, suffix, task, counter in cluster.psql(
                "teams", "SELECT word_index, suffix, task_index, task_counter FROM teams"
                         " ORDER BY id")]


def test(kiosk, fresh, cluster):
    binary = kiosk.binary
    kiosk.expect_start(["angle"])
    leased = kiosk.leased_names(cluster)
    check(leased == [harness.code_name(binary, word, 0) for word in range(1, 1 + LEASES)],
          f"the kiosk did not lease the first free names as it started: {leased}")
    event = cluster.psql("teams", "SELECT event FROM teams_meta")[0][0]
    cluster.stop()

    # The kiosk with a copy: angle logs in and confirms its task.
    kiosk.log_in("angle")
    kiosk.expect_next("GS_CONTINUE_WELCOMEBACK,0", timeout=15)
    kiosk.expect_next("GS_GAME_CONFIRMATION,0", timeout=10)
    kiosk.wait_drawn(harness.confirmation_shows, "the confirmation")
    kiosk.answer("a", "j")
    kiosk.expect_next("GS_GAME_SUCCESS,0", timeout=10)
    moves = kiosk.journal()
    check(len(moves) == 1 and moves[0][0] == "move" and moves[0][2] == event
          and moves[0][4:] == ["9", "10", "angle"],
          f"the journal does not hold angle's move from task 9 to 10: {moves}")

    # The fresh kiosk, meanwhile, has nothing to answer from.
    fresh.start()
    fresh.expect_start()
    fresh.log_in("angle")
    outage_visit(fresh)
    fresh.new_game(relationship=FRIENDS)
    outage_visit(fresh)
    errors = fresh.errors()
    check(len(errors) == 1 and errors[0].startswith(OUTAGE),
          f"expected one line for the outage, got {errors}")
    check(fresh.save_text() is None, "the fresh kiosk fell back on a save file")

    # The kiosk with a copy welcomes a team under its first leased name.
    kiosk.wait_for_line("GS_INTRO_GAMENAME,0", timeout=40)
    welcome(kiosk, leased[0])
    entries = kiosk.journal()
    check(len(entries) == 2 and entries[0] == moves[0] and entries[1][0] == "welcome"
          and entries[1][2] == event and entries[1][4:] == ["9", leased[0]]
          and int(entries[1][1]) > int(moves[0][1]),
          f"the journal does not hold the move, then the welcome of {leased[0]}: {entries}")
    errors = kiosk.errors()
    check(len(errors) == 1 and errors[0].startswith(OUTAGE),
          f"expected one line for the outage, got {errors}")
    check(kiosk.save_text() is None, "the kiosk fell back on a save file")

    cluster.start()
    # A log-in has the kiosk try the server at once, and write what it owes
    # before it answers.
    kiosk.wait_for_line("GS_INTRO_GAMENAME,0", timeout=40)
    log_in_and_leave(kiosk, leased[0])
    deadline = time.monotonic() + 30
    while kiosk.journal():
        check(time.monotonic() < deadline, f"the journal kept {kiosk.journal()}")
        time.sleep(0.2)
    teams = names_in(cluster, binary)
    check(teams == [["angle", 10, 2], [leased[0], 9, 1]],
          f"the database does not hold angle moved once and {leased[0]} welcomed once: {teams}")
    check(cluster.psql("teams", "SELECT count(*) FROM conflicts") == [["0"]],
          "a conflict was recorded")
    check(kiosk.leased_names(cluster) == leased[1:],
          f"the welcomed name is still leased, or another is gone: {kiosk.leased_names(cluster)}")
    merged = cluster.psql("teams", "SELECT merged_welcomes, merged_moves, merged_conflicts"
                                   f" FROM kiosks WHERE id = '{kiosk.kiosk_id()}'")
    check(merged == [["1", "1", "0"]], f"what the kiosk's return merged: {merged}")
    check(kiosk.errors()[1:] == [BACK, facts.JOURNAL_WRITTEN + "1 team welcomed offline written,"
                                 " 1 confirmation written"],
          f"the kiosk did not say it is back, and what it wrote: {kiosk.errors()}")

    # The fresh kiosk loads the teams once it reaches the server (at its
    # back-off's pace), then finds them, and welcomes under the first free
    # name.
    fresh.wait_for_line("loading line angle", timeout=60)
    fresh.wait_for_line(harness.INTRO_LINE.pattern, timeout=15)
    log_in_and_leave(fresh, "angle")
    name = harness.free_name(binary, cluster)
    welcome(fresh, name)
    teams = names_in(cluster, binary)
    check(teams[:2] == [["angle", 10, 2], [leased[0], 9, 1]] and teams[2:] == [[name, 9, 1]],
          f"no team made half-way, and {name} next: {teams}")
    check(fresh.errors()[1:] == [BACK], f"the kiosk did not say it is back: {fresh.errors()}")
    check(fresh.save_text() is None, "the fresh kiosk fell back on a save file")
    for game in (kiosk, fresh):
        check_steps(game)


harness.main_with_teams(test, kiosks=2, teams="0,0,0,9,\n", unstarted=1)
