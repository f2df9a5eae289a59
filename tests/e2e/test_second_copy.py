"""One directory serves one kiosk at a time: a second copy of the game started
in the directory of a running one, with everything else it needs, is refused
with one line on standard error and status 1, and changes nothing there;
the first plays on. This is a kiosk of a save file; test_partition.py does
the same for a kiosk of a database, cut off from it."""

import harness

SAVE = "0,0,0,9,\n"  # angle, at the start of the FRIENDS chain


def test(game):
    game.expect_start(["angle"])
    harness.check_second_copy_refused(game)
    game.log_in("angle")
    game.expect_next("GS_CONTINUE_WELCOMEBACK,0", timeout=10)
    game.expect_next("GS_GAME_CONFIRMATION,0", timeout=10)
    game.escape()
    game.wait_for_line("GS_INTRO_GAMENAME,0", timeout=10)
    game.check_save(SAVE, "after the refused copy")
    harness.check(game.errors() == [], f"the first copy complained: {game.errors()}")


harness.main(test, save=SAVE)
