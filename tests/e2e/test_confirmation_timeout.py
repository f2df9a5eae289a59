"""A confirmation that only one player answers runs out after 30 whole
seconds and fails like a NO: the team is sent away with its task unchanged.
Its countdown is grey and two digits wide at first, red and one digit wide in
its last ten seconds."""

import time

import harness
from harness import check

GREY = (100, 100, 100)
RED = (255, 100, 100)
GREEN = (100, 255, 100)
SAVE = "0,4,0,23,\n"  # arm, on the first STRANGERS task
LATE = 22.5  # seconds into the confirmation: the countdown shows 8 or 7


def countdown_shots(game, name):
    shots = game.screenshots(name)
    check(game.no_new_line(), f"the confirmation ended before {name}")
    return shots


def test(game):
    game.expect_start(["arm"])
    game.log_in("arm")
    entered = game.expect_screens(["GS_CONTINUE_WELCOMEBACK,0", "GS_GAME_CONFIRMATION,0"])[-1]
    game.answer("a")  # player 2 never answers

    time.sleep(0.3)
    shots = countdown_shots(game, "early")
    harness.check_text(shots, GREY, "30", 155 - 16, 10, between=(120, 160))  # or 29
    check(not [p for p in harness.points_of(shots, RED) if p[1] < 18],
          "a red countdown at the start")
    harness.check_text(shots, GREEN, "A - YES", 5, 96, between=(0, 80))

    time.sleep(max(0.0, entered + LATE - time.monotonic()))
    shots = countdown_shots(game, "late")
    # 8 or 7: one digit against the right edge.
    harness.check_text(shots, RED, "8", 155 - 8, 10, first_column=None, between=(120, 160))
    check(not [p for p in harness.points_of(shots, GREY) if p[1] < 18 and p[0] >= 120],
          "the countdown is still grey in its last ten seconds")

    ended = game.expect_screens(
        ["GS_GAME_GAMEOVER,0", "GS_GAME_LOGBACKIN,0", "GS_GAME_GOODLUCK,0", "GS_INTRO_GAMENAME,0"],
        first_timeout=15,
    )[0]
    waited = ended - entered
    print(f"confirmation ran out after {waited:.2f} s")
    check(29.95 < waited < 31.6, f"the confirmation ran out after {waited:.2f} s, expected 30-31 s")
    game.check_save(SAVE, "after the confirmation ran out")


harness.main(test, save=SAVE)
