"""Moving through the menus, and where the highlighted option is drawn."""

import harness
from harness import GREY, LIGHT_GREY, PALE_YELLOW, check


def check_menu(game, title, options, selected):
    """The menu's title, the highlighted option in brackets and the others,
    once the highlight stands on `selected`."""
    game.wait_drawn(lambda shot: harness.menu_shows(shot, title, selected),
                    f"{title} with option {selected} highlighted")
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


def move(game, key, title, before, after):
    """Moves the highlight with `key`, pressed again if the game missed it."""
    game.wait_drawn(lambda shot: harness.menu_shows(shot, title, before), f"the menu {title}")
    game.press_until(key, lambda shot: harness.menu_shows(shot, title, after),
                     f"{title}: option {after} highlighted",
                     unseen=lambda shot: harness.menu_shows(shot, title, before))


def test(game):
    game.expect_next("GS_INTRO_GAMENAME,0", timeout=20)
    game.open_menu()
    check_menu(game, "TOVAQUILL GAME", ["NEW GAME", "CONTINUE"], 0)

    move(game, "Down", "TOVAQUILL GAME", 0, 1)
    check_menu(game, "TOVAQUILL GAME", ["NEW GAME", "CONTINUE"], 1)
    game.press_for_line("space")
    game.expect_next("GS_CONTINUE_ENTERTEAMNAME,0", timeout=5)

    game.escape()
    game.wait_for_line("GS_INTRO_GAMENAME,0", timeout=5)
    game.open_menu()
    game.choose(0)
    game.expect_next("GS_TITLE_PLAYERNUMSELECT,0", timeout=5)
    game.choose(1)
    game.expect_next("GS_TITLE_RELATIONSHIPSELECT,0", timeout=5)

    move(game, "Up", "SELECT RELATIONSHIP", 0, 3)  # from the first option round to the last
    check_menu(game, "SELECT RELATIONSHIP", ["FAMILY", "FRIENDS", "LOVERS", "STRANGERS"], 3)
    game.escape()
    game.expect_next("GS_INTRO_GAMENAME,0", timeout=5)


harness.main(test)
