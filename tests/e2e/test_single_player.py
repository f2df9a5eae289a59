"""A single player starts on the partner search, comes back with a partner
and confirms it: the game asks for the relationship with the find-a-partner
flag set. Left there with Escape, the flag stays set and the team keeps the
partner search; confirmed again and given a relationship, the same team starts
that chain: no new team, the flag cleared, the team saved. The task numbers
on the screen go 1 (the search), 0 (the search confirmed: the number is not
raised), 2 (the chain's first task)."""

import harness
from harness import GREY, check

STRANGERS = 3  # position in the relationship menu


def look_at_task(digits, name):
    """A look at a level or success screen that keeps in `digits[name]` the
    pixels of n in its "TASK n", centred at y 60, n being one digit."""

    def look(game):
        game.wait_drawn(lambda shot: harness.text_shows(shot, GREY, "TASK n", 60), name)
        shots = game.screenshots(name)
        check(game.no_new_line(), f"the screen ended before {name}")
        harness.check_centred_text(shots, GREY, "TASK n", 60)
        digits[name] = frozenset((x - 96, y - 60) for x, y in harness.points_of(shots, GREY)
                                 if 96 <= x < 104 and 60 <= y < 68)

    return look


def confirm_partner(game, flag, digits):
    """Logs in as the lone player and confirms the partner search."""
    game.log_in("angle")
    game.expect_screens([f"GS_CONTINUE_WELCOMEBACK,{flag}", f"GS_GAME_CONFIRMATION,{flag}"])
    game.answer("a", "j")
    game.expect_screens(["GS_GAME_SUCCESS,1", "GS_TITLE_RELATIONSHIPSELECT,1"], first_timeout=3,
                        during={"GS_GAME_SUCCESS,1": look_at_task(digits, "success")})
    game.check_save("0,0,0,0,\n", "after the partner search was confirmed")


def test(game):
    digits = {}
    game.expect_start()
    game.new_game(relationship=None)
    game.expect_screens(harness.NEW_TEAM_VISIT,
                        during={"GS_GAME_LEVELX,0": look_at_task(digits, "search")})
    game.check_save("0,0,0,0,\n", "after the new single player")

    confirm_partner(game, 0, {})
    game.escape()  # no relationship chosen
    game.expect_next("GS_INTRO_GAMENAME,1", timeout=3)

    confirm_partner(game, 1, digits)
    game.choose(STRANGERS)
    game.expect_screens(["GS_GAME_LEVELX,0", "GS_GAME_DESCRIPTION,0"],
                        during={"GS_GAME_LEVELX,0": look_at_task(digits, "chain")})
    game.check_save("0,0,0,23,\n", "after the relationship was chosen")
    game.escape()  # the rest of the visit is the new teams' test's
    game.expect_next("GS_INTRO_GAMENAME,0", timeout=3)

    # Task 1 is known from the new team; 0 and 2 must differ from it and from
    # each other.
    check(digits["success"] != digits["search"], "the confirmed partner search shows task 1")
    check(digits["chain"] not in (digits["search"], digits["success"]),
          "the chain's first task is not shown as task 2")


harness.main(test)
