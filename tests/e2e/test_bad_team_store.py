"""A team store setting the game cannot use stops it at once, before anything
else: one line naming the setting, a plain failure status, no save file, and
not the missing display's message, since the display is never tried."""

import os

import harness
from harness import check


def test(game):
    status = game.wait_exit(timeout=15)
    check(status is not None, "the game kept running with a store it cannot use")
    check(status > 0, f"exit status {status}: expected a plain failure, not a signal or success")
    errors = game.errors()
    check(len(errors) == 1, f"expected exactly one line on stderr, got {errors}")
    check(errors[0].startswith("tovaquill: ") and "TOVAQUILL_TEAMS" in errors[0],
          f"the line must name TOVAQUILL_TEAMS: {errors[0]!r}")
    check("display" not in errors[0] and "Allegro" not in errors[0],
          f"the display was tried before the store: {errors[0]!r}")
    check(game.lines() == [], f"no trace expected, got {game.lines()}")
    check(game.save_text() is None, "savedat.bin was written")
    left = sorted(os.listdir(game.workdir))
    check(left == ["wav", "xm"], f"the game wrote into its directory: {left}")


harness.main(test, display=False, env={"TOVAQUILL_TEAMS": "nonsense"})
