"""Visitors who walk away: the relationship menu returns to the title 10-11 s
after it opened, whatever keys moved its highlight, and makes no team; the
code-name prompt returns 6-7 s after the last key, each key starting the wait
again, and finds no team."""

import time

import harness
from harness import check

SAVE = "0,0,0,17,\n"  # angle


def test(game):
    game.expect_start(["angle"])

    game.open_menu()
    game.choose(0)
    game.expect_next("GS_TITLE_PLAYERNUMSELECT,0", timeout=5)
    game.choose(1)
    opened = game.expect_next("GS_TITLE_RELATIONSHIPSELECT,0", timeout=5)
    game.wait_past(opened, 4)
    game.press("Down")  # moves the highlight but does not hold the menu open
    left = game.expect_next("GS_INTRO_GAMENAME,0", timeout=15) - opened
    harness.check_duration("the idle relationship menu", left, 10, 11)
    game.check_save(SAVE, "after the idle relationship menu")

    game.open_menu()
    game.choose(1)
    opened = game.expect_next("GS_CONTINUE_ENTERTEAMNAME,0", timeout=5)
    game.wait_past(opened, 3)
    game.type_word("an")  # half a name, never entered
    last_key = time.monotonic()
    game.wait_drawn(lambda shot: harness.entry_shows(shot, "an"),
                    "the prompt with the keys typed", 1)
    left = game.expect_next("GS_INTRO_GAMENAME,0", timeout=15)
    print(f"prompt left {left - opened:.2f} s after it opened")
    harness.check_duration("the idle prompt after the last key", left - last_key, 6, 7)
    # Without the keys it would have left 6-7 s after it opened.
    check(left - opened > 7 + harness.TIMING_TOLERANCE,
          f"the keys did not start the wait again: {left - opened:.2f} s")
    game.check_save(SAVE, "after the idle prompt")


harness.main(test, save=SAVE)
