"""The run starts on the title screen, and the two attract screens alternate
at 121 updates each, 45 updates to the second."""

import harness

UPDATES_PER_SCREEN = harness.TIMED_UPDATES["GS_INTRO_GAMENAME"]
INTERVALS = 8  # screen visits timed; the first, right after start-up, is left out


def test(game):
    game.expect_next("GS_INTRO_GAMENAME,0", timeout=20)
    names = ["GS_INTRO_SCORES,0", "GS_INTRO_GAMENAME,0"]
    stamps = [game.expect_next(names[0], timeout=10)]
    for i in range(1, INTERVALS + 1):
        stamps.append(game.expect_next(names[i % 2], timeout=10))

    # Each visit on its own, so that one screen running short cannot hide
    # behind the other.
    expected = UPDATES_PER_SCREEN / harness.RATE
    for i, (start, end) in enumerate(zip(stamps, stamps[1:])):
        harness.check_duration(f"{names[i % 2].split(',')[0]} visit {i // 2 + 1}",
                               end - start, expected)
    # All of them in a row: the rate, told to a fraction of an update per second.
    harness.check_duration(f"{INTERVALS} attract screens", stamps[-1] - stamps[0],
                           INTERVALS * expected)
    print(f"{INTERVALS * UPDATES_PER_SCREEN / (stamps[-1] - stamps[0]):.2f} updates/s")


harness.main(test)
