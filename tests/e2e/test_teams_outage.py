"""The shared database goes away while a kiosk runs: a log-in and a welcome
each show the message that the teams cannot be reached, then the title, and
the kiosk keeps running, saying so once on standard error. When the server
is back, the same log-in works and the next welcome gets the next name,
without the kiosk being restarted."""

import facts
import harness
from harness import GREY, PALE_YELLOW, check

FRIENDS = 1
UNREACHABLE = ["THE TEAMS", "CANNOT BE REACHED", "RIGHT NOW.", "TRY AGAIN", "IN A MINUTE."]
UNREACHABLE_TOPS = [20, 35, 50, 75, 90]


def check_unreachable_screen(game):
    game.wait_drawn(
        lambda shot: harness.text_shows(shot, GREY, UNREACHABLE[1], UNREACHABLE_TOPS[1]),
        "the message that the teams cannot be reached")
    shots = game.screenshots("unreachable")
    check(game.no_new_line(), "the message ended before its screenshots")
    for text, top in zip(UNREACHABLE, UNREACHABLE_TOPS):
        harness.check_centred_text(shots, GREY, text, top, first_column=None)
    check(not harness.points_of(shots, PALE_YELLOW), "a code name is shown")


def outage_visit(game, before=()):
    """The lines `before`, the message, then the title, the kiosk running."""
    for line in before:
        game.expect_next(line, timeout=10)
    game.expect_next("GS_CONTINUE_TEAMSUNREACHABLE,0", timeout=15)
    check_unreachable_screen(game)
    game.expect_next("GS_INTRO_GAMENAME,0", timeout=15)
    check(game.proc.poll() is None, "the kiosk ended")


def test(game, cluster):
    game.expect_start(["angle"])
    cluster.stop()

    game.log_in("angle")
    outage_visit(game)
    game.new_game(relationship=FRIENDS)
    outage_visit(game)

    errors = game.errors()
    check(len(errors) == 1 and errors[0].startswith(
        "tovaquill: the teams database cannot be reached right now"),
        f"expected one line for the outage, got {errors}")
    check(game.save_text() is None, "the kiosk fell back on a save file")

    cluster.start()
    game.log_in("angle")
    game.expect_next("GS_CONTINUE_WELCOMEBACK,0", timeout=15)
    game.expect_next("GS_GAME_CONFIRMATION,0", timeout=10)
    game.escape()
    game.wait_for_line("GS_INTRO_GAMENAME,0", timeout=10)
    game.new_game(relationship=FRIENDS)
    game.expect_next("GS_TITLE_WELCOME,0", timeout=10)
    game.expect_next("GS_GAME_LEVELX,0", timeout=10)
    names = cluster.psql("teams", "SELECT word_index, suffix FROM teams ORDER BY id")
    check(names == [["0", "0"], ["1", "0"]], f"no team made half-way, and ant next: {names}")
    errors = game.errors()
    check(errors[1:] == ["tovaquill: the teams database can be used again"],
          f"the kiosk did not say it is back: {errors}")
    check(game.save_text() is None, "the kiosk fell back on a save file")
    # The storm's checker knows the outage screen's ways in and out.
    states = [line for line in game.lines() if facts.STATE_LINE.fullmatch(line)]
    for before, after in zip(states, states[1:]):
        fault = facts.step_fault(before, after)
        check(fault is None, f"{before} -> {after}: {fault}")


harness.main_with_teams(test, teams="0,0,0,9,\n")
