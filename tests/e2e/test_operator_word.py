"""The operator word typed at the code-name prompt ends the game at once with
exit status 0 and leaves the save file as it was: "zorp" by default, in any
case; another word from TOVAQUILL_OPERATOR_WORD, which then replaces it; and
"zorp" again, with one warning, when the configured word is a code name."""

import harness
from harness import check

SAVE = "0,0,0,17,\n0,1,0,-1,\n"  # angle, and ant finished
WORD = "TOVAQUILL_OPERATOR_WORD"

# Environment, the words typed in turn (the last one ends the game), and what
# standard error must hold.
CASES = [
    ({WORD: None}, ["Zorp"], []),
    ({WORD: "quit42"}, ["zorp", "quit42"], []),
    ({WORD: "apple"}, ["zorp"], [f'tovaquill: {WORD} "apple" is a code name']),
]


def test(game):
    for i, (env, words, warnings) in enumerate(CASES):
        print(f"{env}: {words}")
        if i:
            game.restart(env=env, save=SAVE)
        game.expect_start(["angle", "ant"])
        game.log_in(words[0])
        for word in words[1:]:  # no code name: no line for a missed team
            game.expect_screens(["GS_CONTINUE_NAMENOTFOUND,0", "GS_CONTINUE_ENTERTEAMNAME,0"])
            game.enter_text(word)
        status = game.wait_exit(timeout=5)
        check(status == 0, f"exit status {status} after {words[-1]!r}, expected 0")
        check(game.no_new_line(), f"trace after the operator word: {game.lines()}")
        game.check_save(SAVE, f"after {words[-1]!r}")
        errors = game.errors()
        check(len(errors) == len(warnings)
              and all(e.startswith(w) for e, w in zip(errors, warnings)),
              f"standard error {errors}, expected lines starting {warnings}")


harness.main(test, save=SAVE, env=CASES[0][0])
