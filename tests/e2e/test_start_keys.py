"""SPACE and ENTER on the attract screens open the first menu; a menu left
alone returns to the title after 10-11 s, and Escape returns at once."""

import re

import harness
from harness import check

INTRO = r"GS_INTRO_(GAMENAME|SCORES),0"


def open_menu(game, key):
    game.press(key)
    # Only attract screens may come before the menu.
    when, line = game.next_line(timeout=5)
    while line != "GS_TITLE_NEWGAMEMENU,0":
        check(re.fullmatch(INTRO, line), f"{key} led to {line!r}, not the first menu")
        when, line = game.next_line(timeout=5)
    return when


def test(game):
    game.expect_next("GS_INTRO_GAMENAME,0", timeout=20)

    opened = open_menu(game, "space")
    # The SPACE that opened the menu is still held when it starts: no choice.
    left = game.expect_next("GS_INTRO_GAMENAME,0", timeout=15)
    idle = left - opened
    print(f"menu left alone for {idle:.2f} s")
    check(9.95 < idle < 11.6, f"idle menu returned after {idle:.2f} s, expected 10-11 s")

    opened = open_menu(game, "Return")
    game.press("Escape")
    left = game.expect_next("GS_INTRO_GAMENAME,0", timeout=5)
    check(left - opened < 5, f"Escape took {left - opened:.2f} s to leave the menu")


harness.main(test)
