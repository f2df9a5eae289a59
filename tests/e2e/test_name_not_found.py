"""Names that find no team: a code name that no team carries is reported on
standard output, text that is no code name is not; either way TEAM NOT FOUND
shows for 121 updates and the prompt comes back empty. Left alone there, the
prompt returns to the title after 7 whole seconds. No team changes."""

import harness

SAVE = "0,0,0,17,\n"  # angle

# What is typed, and whether it is a code name (so that the miss is reported).
CASES = [
    ("apple5", True),
    ("angle2", True),
    ("hello", False),
]


def test(game):
    game.expect_start(["angle"])
    game.log_in(CASES[0][0])
    for i, (text, is_code_name) in enumerate(CASES):
        if i:
            game.enter_text(text)
        if is_code_name:
            game.expect_next("ERRRRRR", timeout=3)
        entered = game.expect_screens(
            ["GS_CONTINUE_NAMENOTFOUND,0", "GS_CONTINUE_ENTERTEAMNAME,0"])[-1]

    left = game.expect_next("GS_INTRO_GAMENAME,0", timeout=10) - entered
    harness.check_duration("the prompt left alone", left, 6, 7)
    game.check_save(SAVE, "after the names that were not found")


harness.main(test, save=SAVE)
