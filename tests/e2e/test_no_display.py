"""Without a display the game stops at once with one clear line, not a crash."""

import harness
from harness import check


def test(game):
    status = game.wait_exit(timeout=15)
    check(status is not None, "the game kept running without a display")
    check(status > 0, f"exit status {status}: expected a plain failure, not a signal or success")
    errors = game.errors()
    check(len(errors) == 1 and errors[0].startswith("tovaquill: "),
          f"expected one line starting 'tovaquill: ' on stderr, got {errors}")
    check(game.lines() == [], f"no trace expected, got {game.lines()}")


harness.main(test, display=False)
