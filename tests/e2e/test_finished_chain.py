"""Teams on the last task of their chains confirm it: the game congratulates
them and the team is finished for good, so its code name is not found any
more. The end-of-game screen keeps the confirmation's last picture under its
white texts, runs 301 updates, and SPACE leads to the first menu only after
its 50th update."""

import harness
from harness import BLACK, DARK_BLUE, GREEN, WHITE, check

FINISHED = "GS_GAME_GAMEOVER_SUCCESS,0"
KEY_RULE_AFTER = 50  # updates

SAVE = "0,0,0,8,\n0,1,0,16,\n"  # angle and ant, each on a chain's last task


def confirm(game, name):
    game.log_in(name)
    game.expect_screens(["GS_CONTINUE_WELCOMEBACK,0", "GS_GAME_CONFIRMATION,0"])
    game.answer("a", "j")


def check_congratulations(game):
    game.wait_drawn(lambda shot: harness.text_shows(shot, WHITE, "CONGRATULATIONS", 20),
                    "the end-of-game screen")
    shots = game.screenshots("finished")
    check(game.no_new_line(), "the end-of-game screen ended before its screenshots")
    for text, top in (("CONGRATULATIONS", 20), ("TO TEAM", 35), ("angle", 50),
                      ("YOU HAVE FINISHED", 65), ("THE GAME", 80)):
        harness.check_centred_text(shots, WHITE, text, top)
    harness.check_only_on_lines(shots, WHITE, [20, 35, 50, 65, 80])
    shot = shots[0]
    # Never cleared: no black at all, and what the scattered pixels have not
    # covered yet is the answered confirmation, dark blue with both YES lit.
    black = len(shot.canvas_points(BLACK))
    blue = len(shot.canvas_points(DARK_BLUE))
    print(f"end-of-game screen: {blue} dark-blue and {black} black pixels")
    check(black == 0, f"{black} black pixels: the screen was cleared")
    check(blue > 200, f"only {blue} dark-blue pixels left of the confirmation")
    green = [(x, y) for x, y in shot.canvas_points(GREEN) if 96 <= y < 104]
    check(any(x < 80 for x, _ in green) and any(x >= 80 for x, _ in green),
          "the lit YES of either player is gone")


def test(game):
    game.expect_start(["angle", "ant"])

    confirm(game, "angle")
    game.expect_screens([FINISHED, "GS_INTRO_GAMENAME,0"], first_timeout=3,
                        during={FINISHED: check_congratulations})
    game.check_save("0,0,0,-1,\n0,1,0,16,\n", "after angle finished")

    # A finished team is turned away, without the line for an unknown name.
    game.log_in("angle")
    game.expect_screens(["GS_CONTINUE_NAMENOTFOUND,0", "GS_CONTINUE_ENTERTEAMNAME,0"])
    game.escape()
    game.expect_next("GS_INTRO_GAMENAME,0", timeout=3)

    confirm(game, "ant")
    shown = game.expect_next(FINISHED, timeout=3)
    game.press("space")  # too early: ignored
    if game.no_new_line():  # else it came late on a busy machine: left is checked below
        game.wait_past(shown, KEY_RULE_AFTER / harness.RATE)
        game.press_for_line("space")
    # Its limit would lead to the title: the menu comes from a SPACE.
    left = game.expect_next("GS_TITLE_NEWGAMEMENU,0", timeout=3) - shown
    print(f"SPACE left the end-of-game screen after {left:.2f} s")
    check(left > KEY_RULE_AFTER / harness.RATE,
          f"the end-of-game screen was left after {left:.2f} s, at the first SPACE")
    game.escape()
    game.expect_next("GS_INTRO_GAMENAME,0", timeout=3)
    game.check_save("0,0,0,-1,\n0,1,0,-1,\n", "after ant finished")


harness.main(test, save=SAVE)
