"""An organiser's tasks file in play: a team on the STRANGERS chain sees the
file's question on the confirmation screen and, after confirming, the file's
next instruction on the task screen, accented letters drawn as such, and then
confirms the chain's last task and finishes."""

import os
import tempfile

import harness
from harness import GREY, check

FINISHED = "GS_GAME_GAMEOVER_SUCCESS,0"
SAVE = "0,0,0,27,\n"  # angle, on the fifth of STRANGERS' six tasks

CHAINS = [("lovers", 8), ("friends", 8), ("family", 6), ("strangers", 6)]
# Texts of one line each, so that each shows at the top of its text.
CUSTOM = {
    ("strangers", 5): ("Troquem sapatos.", "J\u00e1 trocaram?"),
    ("strangers", 6): ("Dancem com a av\u00f3.", "J\u00e1 dan\u00e7aram?"),
}


def tasks_file():
    text = '[partner]\ninstruction = "Find a friend."\nquestion = "Both here?"\n'
    for key, length in CHAINS:
        for number in range(1, length + 1):
            instruction, question = CUSTOM.get(
                (key, number), (f"{key} step {number}.", f"{key} {number} done?"))
            text += f'\n[[{key}]]\ninstruction = "{instruction}"\nquestion = "{question}"\n'
    return text


def grey_on_line(top):
    return lambda shot: any(top <= y < top + 8 for _, y in shot.canvas_points(GREY))


def check_line(game, text, top, accented, ready):
    """Once the screen shows what `ready` looks for: `text` in grey at
    (10, top), the whole of it on one line, and each character of `accented`
    with its accent above a letter's body. A character the font lacked would
    come out as a '^', all accent and no body; a plain letter has nothing in
    the top rows."""
    game.wait_drawn(ready, f"the screen of {text!r}", timeout=5)
    shots = game.screenshots(f"text-{top}")
    harness.check_text(shots, GREY, text, 10, top, first_column=None)
    points = harness.points_of(shots, GREY)
    for char in accented:
        left = 10 + 8 * text.index(char)
        cell = [y - top for x, y in points if left <= x < left + 8 and top <= y < top + 8]
        check(any(row <= 1 for row in cell) and any(4 <= row <= 6 for row in cell),
              f"{char!r} at x {left}, y {top}: rows {sorted(set(cell))} are no accented letter")


def confirm(game, question, accented):
    game.log_in("angle")
    game.expect_screens(["GS_CONTINUE_WELCOMEBACK,0", "GS_GAME_CONFIRMATION,0"])
    # The players' labels at y 78 tell the confirmation from the screen before.
    check_line(game, question, 25, accented, grey_on_line(78))
    game.answer("a", "j")


def test(game):
    game.expect_start(["angle"])
    confirm(game, "J\u00e1 trocaram?", "\u00e1")
    game.expect_screens(
        ["GS_GAME_SUCCESS,0"] + harness.TASK_VISIT, first_timeout=3,
        during={"GS_GAME_DESCRIPTION,0": lambda g: check_line(g, "Dancem com a av\u00f3.", 50,
                                                               "\u00f3", grey_on_line(50))})
    game.check_save("0,0,0,28,\n", "after the fifth task")
    confirm(game, "J\u00e1 dan\u00e7aram?", "\u00e1")
    game.expect_screens([FINISHED, "GS_INTRO_GAMENAME,0"], first_timeout=3)
    game.check_save("0,0,0,-1,\n", "after the chain's last task")
    check(game.errors() == [], f"stderr: {game.errors()}")


with tempfile.TemporaryDirectory(prefix="tovaquill-tasks-") as folder:
    path = os.path.join(folder, "party.toml")
    with open(path, "w", encoding="utf-8") as f:
        f.write(tasks_file())
    harness.main(test, save=SAVE, env={"TOVAQUILL_TASKS": path})
