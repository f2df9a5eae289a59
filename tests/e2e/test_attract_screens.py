"""The run starts on the title screen, and the two attract screens alternate
at 121 updates each, 45 updates to the second."""

import harness
from harness import check

UPDATES_PER_SCREEN = 121
RATE = 45
INTERVALS = 8  # screen visits timed; the first, right after start-up, is left out
TOLERANCE = 0.03


def test(game):
    game.expect_next("GS_INTRO_GAMENAME,0", timeout=20)
    names = ["GS_INTRO_SCORES,0", "GS_INTRO_GAMENAME,0"]
    stamps = [game.expect_next(names[0], timeout=10)]
    for i in range(1, INTERVALS + 1):
        stamps.append(game.expect_next(names[i % 2], timeout=10))
    spans = [b - a for a, b in zip(stamps, stamps[1:])]
    print(f"screen times {[round(s, 3) for s in spans]} s")

    # Each screen on its own, so that one running short cannot hide behind the other.
    for name, own in (("GS_INTRO_SCORES", spans[0::2]), ("GS_INTRO_GAMENAME", spans[1::2])):
        mean = sum(own) / len(own)
        rate = UPDATES_PER_SCREEN / mean
        print(f"{name}: {len(own)} visits, mean {mean:.3f} s, {rate:.2f} updates/s")
        check(abs(rate - RATE) <= RATE * TOLERANCE,
              f"{name} ran at {rate:.2f} updates/s, expected {RATE} +-3%")
        for s in own:  # a single stall is jitter, not a fault
            check(0.8 * mean < s < 1.2 * mean, f"{name} took {s:.3f} s, mean {mean:.3f} s")


harness.main(test)
