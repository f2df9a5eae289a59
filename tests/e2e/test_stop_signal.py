"""SIGTERM, as a service manager sends it, ends the game at any moment by
that signal, never by an abort: Allegro's own handler aborts when the signal
lands while a frame is being presented, which is most of the time. A team
welcomed on the screen that is showing is saved before the game ends."""

import random
import signal
import time

import harness
import robust
from robust import check

SEED = 3301
TRIES = 12


def test(rig):
    rng = random.Random(SEED)
    print(f"seed {SEED}")
    for i in range(TRIES):
        rig.launch()
        robust.expect_start(rig)
        time.sleep(rng.uniform(0.1, 2.0))  # any moment of the attract screens
        status = rig.finish(signal.SIGTERM)
        errors = rig.ended[-1][1]
        print(f"stop {i + 1}: status {status}, {rig.ended[-1][0][-1]}")
        check(status == -signal.SIGTERM, f"SIGTERM ended the game with status {status}")
        check(not errors, f"the game wrote to standard error: {errors}")

    rig.launch()
    robust.expect_start(rig)
    rig.new_game(relationship=1)
    rig.expect_next("GS_TITLE_WELCOME,0", timeout=5)
    # Its enter hook has made the team by the time its name is drawn.
    rig.wait_drawn(lambda shot: harness.text_shows(shot, harness.PALE_YELLOW, "angle", 50),
                   "the welcome of angle")
    status = rig.finish(signal.SIGTERM)
    check(status == -signal.SIGTERM, f"SIGTERM ended the game with status {status}")
    teams = robust.parse_save(robust.read_bytes(rig.path(robust.SAVE)))
    check(teams == [(0, 0, 0, 9)], f"the welcomed team was not saved: {teams}")


def prepare(rig):
    rig.copy_assets()


robust.main(test, prepare)
