"""A tasks file the game cannot show ends start-up before any display is
touched: one line per problem, naming the file and the line, and a failure
status. Run without a display, so a game that went on to open one would
say so on standard error instead."""

import os
import tempfile

import harness
from harness import check

# Only four FRIENDS tasks, and a STRANGERS question over its five lines.
BAD = (
    '[partner]\ninstruction = "Find a friend."\nquestion = "Both here?"\n'
    + "".join(f'\n[[lovers]]\ninstruction = "Lovers {n}."\nquestion = "Done?"\n' for n in range(8))
    + "".join(f'\n[[friends]]\ninstruction = "Friends {n}."\nquestion = "Done?"\n' for n in range(4))
    + "".join(f'\n[[family]]\ninstruction = "Family {n}."\nquestion = "Done?"\n' for n in range(6))
    + "".join(f'\n[[strangers]]\ninstruction = "Strangers {n}."\nquestion = "Done?"\n'
              for n in range(5))
    + '\n[[strangers]]\ninstruction = "Wave."\n'
    + 'question = "Did you both wave at every single person in the room, one after the other, twice over?"\n'
)


def test(game):
    status = game.wait_exit(timeout=15)
    check(status == 1, f"exit status {status}, expected 1")
    lines = BAD.split("\n")
    friends = lines.index("[[friends]]") + 1
    question = len(lines) - 1
    expected = [
        f"tovaquill: {PATH}:{friends}: [[friends]] has 4 tasks; the FRIENDS chain has 8",
        f"tovaquill: {PATH}:{question}: the question of [[strangers]] task 6 takes 6 lines; the "
        'confirmation screen shows 5: "Did you both wave" / "at every single" / "person in the" '
        '/ "room, one after" / "the other, twice" / "over? "',
    ]
    check(game.errors() == expected, f"stderr: {game.errors()}\nexpected: {expected}")
    check(game.lines() == [], f"no trace expected, got {game.lines()}")


with tempfile.TemporaryDirectory(prefix="tovaquill-tasks-") as folder:
    PATH = os.path.join(folder, "party.toml")
    with open(PATH, "w", encoding="utf-8") as f:
        f.write(BAD)
    harness.main(test, display=False, env={"TOVAQUILL_TASKS": PATH})
