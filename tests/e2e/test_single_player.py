"""A single player starts on the partner search, comes back with a partner
and confirms it: the game asks for the relationship with the find-a-partner
flag set. Left there with Escape, the flag stays set and the team keeps the
partner search; confirmed again and given a relationship, the same team starts
that chain: no new team, the flag cleared, the team saved."""

import harness

STRANGERS = 3  # position in the relationship menu
FOUND_PARTNER = [
    "GS_CONTINUE_WELCOMEBACK,{0}",
    "GS_GAME_CONFIRMATION,{0}",
]


def confirm_partner(game, flag):
    """Logs in as the lone player and confirms the partner search."""
    game.log_in("angle", flag=flag)
    game.expect_screens([line.format(flag) for line in FOUND_PARTNER])
    game.press("a", "j")
    game.expect_screens(["GS_GAME_SUCCESS,1", "GS_TITLE_RELATIONSHIPSELECT,1"], first_timeout=3)
    game.check_save("0,0,0,0,\n", "after the partner search was confirmed")


def test(game):
    game.expect_start()
    game.new_game(relationship=None)
    game.expect_screens(["GS_TITLE_WELCOME,0"] + harness.TASK_VISIT)
    game.check_save("0,0,0,0,\n", "after the new single player")

    confirm_partner(game, flag=0)
    game.press("Escape")  # no relationship chosen
    game.expect_next("GS_INTRO_GAMENAME,1", timeout=3)

    confirm_partner(game, flag=1)
    game.press(*["Down"] * STRANGERS, "space")
    game.expect_screens(harness.TASK_VISIT)
    game.check_save("0,0,0,23,\n", "after the relationship was chosen")


harness.main(test)
