"""A confirmation that only one player answers runs out after 30 whole
seconds and fails like a NO: the team is sent away with its task unchanged.
Its countdown is grey and two digits wide at first, red and one digit wide in
its last ten seconds."""

import time

import harness
from harness import GREEN, GREY, RED, check

SAVE = "0,4,0,23,\n"  # arm, on the first STRANGERS task
RED_AFTER = 20  # whole seconds before the countdown turns red
RUNS_OUT = 30


def countdown_shots(game, name):
    shots = game.screenshots(name)
    check(game.no_new_line(), f"the confirmation ended before {name}")
    return shots


def red_countdown(shot):
    return any(y < 18 and x >= 120 for x, y in shot.canvas_points(RED))


def test(game):
    game.expect_start(["arm"])
    game.log_in("arm")
    entered = game.expect_screens(["GS_CONTINUE_WELCOMEBACK,0", "GS_GAME_CONFIRMATION,0"])[-1]
    game.answer("a")  # player 2 never answers

    shots = countdown_shots(game, "early")
    harness.check_text(shots, GREY, "30", 155 - 16, 10, between=(120, 160))  # or 29
    check(not [p for p in harness.points_of(shots, RED) if p[1] < 18],
          "a red countdown at the start")
    harness.check_text(shots, GREEN, "A - YES", 5, 96, between=(0, 80))

    game.wait_drawn(red_countdown, "a red countdown", timeout=RUNS_OUT, every=0.2)
    red = time.monotonic() - entered
    print(f"the countdown turned red after {red:.2f} s")
    check(red >= RED_AFTER - harness.TIMING_TOLERANCE,
          f"the countdown turned red after {red:.2f} s, before its last ten seconds")
    shots = countdown_shots(game, "late")
    # 9 by now, or 8: one digit against the right edge.
    harness.check_text(shots, RED, "9", 155 - 8, 10, first_column=None, between=(120, 160))
    check(not [p for p in harness.points_of(shots, GREY) if p[1] < 18 and p[0] >= 120],
          "the countdown is still grey in its last ten seconds")

    ended = game.expect_screens(
        ["GS_GAME_GAMEOVER,0", "GS_GAME_LOGBACKIN,0", "GS_GAME_GOODLUCK,0", "GS_INTRO_GAMENAME,0"],
        first_timeout=15,
    )[0]
    harness.check_duration("the confirmation", ended - entered, RUNS_OUT, RUNS_OUT + 1)
    game.check_save(SAVE, "after the confirmation ran out")


harness.main(test, save=SAVE)
