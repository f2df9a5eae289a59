"""A new team of two for each relationship, one visit after another from an
empty save file: each team gets the first free code name and the first task of
its chain, every screen of the visit keeps its time, and the team is in the
save file once its welcome has ended. Each welcome is looked at on the
screen: the new code name in pale yellow between the grey texts."""

import harness

# Position in the relationship menu, the code name the team gets (the first
# free word), its first task.
RELATIONSHIPS = [
    ("FAMILY", 0, "angle", 17),
    ("FRIENDS", 1, "ant", 9),
    ("LOVERS", 2, "apple", 1),
    ("STRANGERS", 3, "arch", 23),
]


def test(game):
    game.expect_start()
    saved = ""
    for i, (relationship, position, name, task) in enumerate(RELATIONSHIPS):
        print(f"{relationship}: {name}")
        team_line = f"0,{i},0,{task},\n"  # word i: the names before it are taken
        game.new_game(relationship=position)
        during = {
            "GS_TITLE_WELCOME,0": lambda g: harness.check_welcome(g, name),
            # The welcome saves the new team when it ends.
            "GS_GAME_LEVELX,0": lambda g: g.check_save(saved + team_line, "after the welcome"),
        }
        game.expect_screens(harness.NEW_TEAM_VISIT, during=during)
        saved += team_line
        game.check_save(saved, f"after the {relationship} visit")


harness.main(test)
