"""SPACE and ENTER on the attract screens open the first menu; a menu left
alone returns to the title after 10-11 s, and Escape returns at once."""

import harness
from harness import check


def test(game):
    game.expect_next("GS_INTRO_GAMENAME,0", timeout=20)

    opened = game.open_menu("space")
    # The SPACE that opened the menu is still held when it starts: no choice.
    left = game.expect_next("GS_INTRO_GAMENAME,0", timeout=15)
    harness.check_duration("the menu left alone", left - opened, 10, 11)

    opened = game.open_menu("Return")
    game.press("Escape")
    left = game.expect_next("GS_INTRO_GAMENAME,0", timeout=5)
    # Far below the idle limit, whatever a busy machine does to the key.
    check(left - opened < 5, f"Escape took {left - opened:.2f} s to leave the menu")


harness.main(test)
