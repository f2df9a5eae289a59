"""Moving through the menus, and where the highlighted option is drawn."""

import time

import harness
from harness import check

GREY = (100, 100, 100)
PALE_YELLOW = (255, 255, 100)
LIGHT_GREY = (200, 200, 200)
SETTLE = 0.4  # seconds for a key's effect to be drawn and presented


def check_menu(game, title, options, selected):
    """The menu's title, the highlighted option in brackets and the others."""
    shot = game.screenshot()
    check(not shot.uneven_block_rows(), "the menu is not drawn in 4x4 blocks")
    harness.check_centred_text(shot, GREY, title, 20)
    tops = [50 + 15 * i for i in range(len(options))]
    for i, (text, top) in enumerate(zip(options, tops)):
        if i == selected:  # "[" starts one column into its cell
            harness.check_centred_text(shot, PALE_YELLOW, f"[{text}]", top, first_column=1)
        else:
            harness.check_centred_text(shot, LIGHT_GREY, f" {text} ", top, first_column=8)
    harness.check_only_on_lines(shot, PALE_YELLOW, [tops[selected]])
    harness.check_only_on_lines(shot, LIGHT_GREY, [t for i, t in enumerate(tops) if i != selected])


def test(game):
    game.expect_next("GS_INTRO_GAMENAME,0", timeout=20)
    game.press("space")
    game.wait_for_line("GS_TITLE_NEWGAMEMENU,0", timeout=5)
    time.sleep(SETTLE)
    check_menu(game, "TOVAQUILL GAME", ["NEW GAME", "CONTINUE"], 0)

    game.press("Down")
    time.sleep(SETTLE)
    check_menu(game, "TOVAQUILL GAME", ["NEW GAME", "CONTINUE"], 1)
    game.press("space")
    game.expect_next("GS_CONTINUE_ENTERTEAMNAME,0", timeout=5)

    game.press("Escape")
    game.wait_for_line("GS_INTRO_GAMENAME,0", timeout=5)
    game.press("space")
    game.wait_for_line("GS_TITLE_NEWGAMEMENU,0", timeout=5)
    game.press("space")
    game.expect_next("GS_TITLE_PLAYERNUMSELECT,0", timeout=5)
    game.press("Down", "space")
    game.expect_next("GS_TITLE_RELATIONSHIPSELECT,0", timeout=5)

    game.press("Up")  # from the first option round to the last
    time.sleep(SETTLE)
    check_menu(game, "SELECT RELATIONSHIP", ["FAMILY", "FRIENDS", "LOVERS", "STRANGERS"], 3)
    game.press("Escape")
    game.expect_next("GS_INTRO_GAMENAME,0", timeout=5)


harness.main(test)
