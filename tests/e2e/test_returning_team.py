"""Returning teams log in and answer the confirmation: two YES answers move
the team to its next task, which is announced at once; a NO sends the team
away with its task unchanged; Escape leaves at once and changes nothing. The
confirmation is looked at on the screen after each player's answer."""

import time

import harness
from harness import BLACK, DARK_BLUE, GREEN, GREY, PALE_YELLOW, RED, check

# angle, ant and arch2 (word 3, suffix 2); the 7 is kept as read.
SAVE = "0,0,0,17,\n0,1,0,9,\n7,3,2,12,\n"
ANSWERED_UPDATES = 31  # the answers stay on the screen this long


def background(shot):
    """Black, dark blue, or None: the colour of most of the canvas."""
    w, h = shot.canvas_size()
    for colour in (BLACK, DARK_BLUE):
        if len(shot.canvas_points(colour)) > w * h // 2:
            return colour
    return None


def check_answers(shot, name, player1, player2):
    """The code name, the countdown and both players' keys, each lit in the
    colour of the answer given (None: not answered yet), in one screenshot or
    a list of them."""
    harness.check_text(shot, PALE_YELLOW, name, 10, 10)
    # 30 or 29 by now: two digits against the right edge.
    harness.check_text(shot, GREY, "30", 155 - 16, 10, between=(120, 160))
    lit1 = {"YES": (GREEN, GREY), "NO": (GREY, RED), None: (GREY, GREY)}[player1]
    lit2 = {"YES": (GREEN, GREY), "NO": (GREY, RED), None: (GREY, GREY)}[player2]
    harness.check_text(shot, lit1[0], "A - YES", 5, 96, between=(0, 80))
    harness.check_text(shot, lit1[1], "Z - NO", 5, 106, between=(0, 80))
    harness.check_text(shot, lit2[0], "YES - J", 155 - 56, 96, between=(80, 160))
    harness.check_text(shot, lit2[1], "NO - M", 155 - 48, 106, between=(80, 160))


def first_answer(game, key, name, given):
    """Player 1 answers; the answer is lit, the background stays black."""
    game.answer(key)
    shots = game.screenshots(f"player1-{given.lower()}")
    check(background(shots[0]) == BLACK, "the background changed before player 2 answered")
    check_answers(shots, name, given, None)


def answer_yes(game):
    """Both answer YES; the background turns dark blue for 31 updates."""
    first_answer(game, "a", "arch2", "YES")

    pressed = time.monotonic()
    game.hold("j")
    # Until the game has read the key and shown a frame, or left the screen.
    shot = game.screenshot("both-yes.ppm")
    while background(shot) != DARK_BLUE and game.no_new_line() and time.monotonic() < pressed + 3:
        time.sleep(0.02)
        shot = game.screenshot("both-yes.ppm")
    seen = time.monotonic()
    print(f"screenshot of both answers {seen - pressed:.2f} s after the key")
    check(background(shot) == DARK_BLUE,
          f"background {background(shot)} once both answered (screenshot {seen - pressed:.2f} s "
          f"after the key, the answers show for {ANSWERED_UPDATES / harness.RATE:.2f} s)")
    shots = [shot]  # and a few more frames while they last, for points_of
    while len(shots) < 3 and game.no_new_line() and time.monotonic() < seen + 0.3:
        time.sleep(0.03)
        shot = game.screenshot(f"both-yes-{len(shots) + 1}.ppm")
        if background(shot) == DARK_BLUE and shot.pixels != shots[-1].pixels:
            shots.append(shot)
    game.release("j")
    check_answers(shots, "arch2", "YES", "YES")
    return pressed, seen


def answer_no(game):
    first_answer(game, "z", "ant", "NO")
    pressed = time.monotonic()
    game.answer("j")
    return pressed, time.monotonic()


def escape(game):
    game.escape()
    return None


def check_answers_shown(left, read_after, read_before):
    """The screen left 31 updates after the second answer, which the game
    read between the two given times."""
    shown = ANSWERED_UPDATES / harness.RATE
    longest, shortest = left - read_after, left - read_before
    print(f"answers shown for {shortest:.2f}..{longest:.2f} s (expected {shown:.2f} s)")
    # A missing or doubled pause is off by far more than the tolerance.
    tolerance = harness.TIMING_TOLERANCE
    check(longest > shown - tolerance and shortest < shown + tolerance,
          f"answers shown for {shortest:.2f}..{longest:.2f} s, expected {shown:.2f} s "
          f"+-{tolerance} s")


# Code name typed, the answers, what follows the confirmation, the save after.
CASES = [
    ("arch2", answer_yes, ["GS_GAME_SUCCESS,0"] + harness.TASK_VISIT,
     "0,0,0,17,\n0,1,0,9,\n7,3,2,13,\n"),
    ("ant", answer_no,
     ["GS_GAME_GAMEOVER,0", "GS_GAME_LOGBACKIN,0", "GS_GAME_GOODLUCK,0", "GS_INTRO_GAMENAME,0"],
     "0,0,0,17,\n0,1,0,9,\n7,3,2,13,\n"),
    ("angle", escape, ["GS_INTRO_GAMENAME,0"], "0,0,0,17,\n0,1,0,9,\n7,3,2,13,\n"),
]


def test(game):
    game.expect_start(["angle", "ant", "arch2"])
    for name, answer, after, saved in CASES:
        print(f"{name}: {answer.__name__}")
        game.log_in(name)
        game.expect_screens(["GS_CONTINUE_WELCOMEBACK,0", "GS_GAME_CONFIRMATION,0"])
        game.wait_drawn(harness.confirmation_shows, "the confirmation")
        read_between = answer(game)  # when the game read the second answer
        stamps = game.expect_screens(after, first_timeout=3)
        if read_between is not None:
            check_answers_shown(stamps[0], *read_between)
        game.check_save(saved, f"after {name} answered")


harness.main(test, save=SAVE)
