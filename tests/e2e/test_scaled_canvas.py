"""The 160x120 canvas reaches the 640x480 screen scaled four times: every 4x4
block is one colour, the scattered pixels included, and the title texts stand
where they are drawn."""

import harness
from harness import BLACK, GREY, check

# Allegro copies its screen to X in horizontal strips, so a screenshot may show
# a few lines where blocks change from one frame to the next (see harness).
# A wrong vertical scale breaks blocks on nearly every line.
MAX_TORN_LINES = 4


def title_shot(game):
    """A screenshot taken while the title screen is showing."""
    for _ in range(3):
        game.wait_for_line("GS_INTRO_GAMENAME,0", timeout=10)
        if not game.wait_until(lambda shot: harness.text_shows(shot, GREY, "TOVAQUILL", 40), 5):
            continue
        shot = game.screenshot()
        if game.no_new_line():  # still the title screen
            return shot
    raise harness.TestFailure("could not take a screenshot during the title screen")


def test(game):
    game.expect_next("GS_INTRO_GAMENAME,0", timeout=20)
    game.cursor = 0  # the first title screen will do
    shot = title_shot(game)
    check((shot.width, shot.height) == (640, 480), f"screen is {shot.width}x{shot.height}")

    uneven = shot.uneven_block_rows()
    check(not uneven, f"{len(uneven)} block rows hold more than one colour, first {uneven[:5]}")
    torn = shot.torn_lines()
    check(len(torn) <= MAX_TORN_LINES, f"blocks differ between rows on lines {sorted(torn)[:20]}")

    harness.check_centred_text(shot, GREY, "TOVAQUILL", 40)
    harness.check_centred_text(shot, GREY, "GAME", 60)
    harness.check_centred_text(shot, GREY, "press space to play", 95)
    # A scattered pixel may happen to be grey, once in a few thousand shots.
    harness.check_only_on_lines(shot, GREY, (40, 60, 95), allowed=2)

    w, h = shot.canvas_size()
    plain = (BLACK, GREY)
    scattered = sum(1 for y in range(h) for x in range(w) if shot.canvas_pixel(x, y) not in plain)
    print(f"{scattered} scattered pixels, {len(torn)} torn lines")
    check(scattered >= 150, f"only {scattered} scattered pixels on the canvas")


harness.main(test)
