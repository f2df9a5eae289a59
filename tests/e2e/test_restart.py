"""The teams outlive the game: a team made in one run, from a save file that
already holds teams, is loaded by the next run in the same directory, logs in
there and confirms its task; the name it took stays taken."""

import harness

SAVE = "0,0,0,17,\n0,1,0,-1,\n"  # angle, and ant finished
LOVERS = 2  # position in the relationship menu


def test(game):
    game.expect_start(["angle", "ant"])
    game.new_game(relationship=LOVERS)
    game.expect_screens(["GS_TITLE_WELCOME,0", "GS_GAME_LEVELX,0"])
    game.check_save(SAVE + "0,2,0,1,\n", "after apple was made")
    game.escape()  # the visit itself is another test's
    game.expect_next("GS_INTRO_GAMENAME,0", timeout=3)
    game.log_in("zorp")
    harness.check(game.wait_exit(timeout=5) == 0, "the first run did not end with status 0")

    game.restart()
    game.expect_start(["angle", "ant", "apple"])
    game.log_in("apple")
    game.expect_screens(["GS_CONTINUE_WELCOMEBACK,0", "GS_GAME_CONFIRMATION,0"])
    game.answer("a", "j")
    game.expect_screens(["GS_GAME_SUCCESS,0", "GS_GAME_LEVELX,0"], first_timeout=3)
    game.check_save(SAVE + "0,2,0,2,\n", "after apple confirmed its first task")

    # The next new team skips every name in the file, and reaches the file
    # even when its welcome is left with Escape at once.
    game.escape()
    game.expect_next("GS_INTRO_GAMENAME,0", timeout=3)
    game.new_game(relationship=None)
    game.expect_next("GS_TITLE_WELCOME,0", timeout=5)
    game.escape()
    game.expect_next("GS_INTRO_GAMENAME,0", timeout=3)
    game.check_save(SAVE + "0,2,0,2,\n0,3,0,0,\n", "after the next new team", within=2)


harness.main(test, save=SAVE)
