"""The game killed with SIGKILL at random moments of scripted play, again and
again in the same working directory: new teams of two, single players, and
returning teams that confirm their task (a single player's partner found and
a relationship chosen, too). The kills fall anywhere, and half of them just
after a trace line, where the saves are.

After every kill the save file loads, every line as the game writes it, and
holds exactly the teams that the completed save points wrote, plus at most
the one change whose save the kill may have caught half done (a new team not
yet past its welcome, a confirmation, a partner's relationship). Temporary
files of a killed save do not stop the next start. The seed is printed;
TOVAQUILL_CRASH_SEED replays another one and TOVAQUILL_CRASH_SECONDS sets how
long the kills go on."""

import os
import random
import signal
import threading
import time

import facts
import robust
from robust import check

SEED = int(os.environ.get("TOVAQUILL_CRASH_SEED", "8461"))
SECONDS = float(os.environ.get("TOVAQUILL_CRASH_SECONDS", "60"))
SEEDED = [(0, 0, 0, 0), (0, 1, 0, 3), (0, 2, 0, 21), (0, 3, 0, -1), (0, 4, 0, 0)]
# Updates until the screens of a visit end by themselves.
SCREEN_UPDATES = {
    state: facts.TIMED_UPDATES[state]
    for state in ("GS_TITLE_WELCOME", "GS_CONTINUE_WELCOMEBACK", "GS_GAME_LEVELX",
                  "GS_GAME_DESCRIPTION", "GS_GAME_LOGBACKIN", "GS_GAME_SUCCESS",
                  "GS_GAME_GOODLUCK")
}


def state_lines(lines):
    return [l for l in lines if facts.STATE_LINE.fullmatch(l)]


class Play:
    """One scripted visit. `changes` says what the completed save points of
    the run did to the teams the run started with, given its trace."""

    def __init__(self, rng, teams, names):
        self.teams, self.names = teams, names
        self.relationship = rng.randrange(4)
        open_teams = [i for i, t in enumerate(teams) if t[3] != -1]
        kinds = ["pair", "single"] + (["continue", "continue"] if open_teams else [])
        self.kind = rng.choice(kinds)
        self.team = rng.choice(open_teams) if self.kind == "continue" else None

    def __str__(self):
        if self.kind == "continue":
            return f"continue {self.names[self.team]} at task {self.teams[self.team][3]}"
        return self.kind + (f", relationship {self.relationship}" if self.kind == "pair" else "")

    def run(self, rig):
        if self.kind in ("pair", "single"):
            rig.new_game(self.relationship if self.kind == "pair" else None)
            robust.expect_sequence(rig, facts.NEW_TEAM_VISIT)
            return
        rig.log_in(self.names[self.team])
        rig.expect_next("GS_CONTINUE_WELCOMEBACK,0", timeout=5)
        rig.expect_next("GS_GAME_CONFIRMATION,0", timeout=5)
        rig.answer("a", "j")
        task = self.teams[self.team][3]
        if task == 0:
            rig.expect_next("GS_GAME_SUCCESS,1", timeout=5)
            rig.expect_next("GS_TITLE_RELATIONSHIPSELECT,1", timeout=5)
            rig.choose(self.relationship)
        elif facts.chain_end(task):
            rig.expect_next("GS_GAME_GAMEOVER_SUCCESS,0", timeout=5)
            return
        else:
            rig.expect_next("GS_GAME_SUCCESS,0", timeout=5)
        robust.expect_sequence(rig, facts.TASK_VISIT)

    def outcomes(self, lines):
        """The teams the file may hold after the run: (certain, possible),
        where possible adds the change whose save may have been cut short."""
        teams = list(self.teams)
        steps = state_lines(lines)

        def after(state):
            i = next((k for k, l in enumerate(steps) if l.startswith(state + ",")), None)
            return None if i is None else i + 1 < len(steps)

        if self.kind in ("pair", "single"):
            start = facts.STARTS[self.relationship + 1] if self.kind == "pair" else 0
            word, suffix = robust.first_free(teams)
            changed = teams + [(0, word, suffix, start)]
            done = after("GS_TITLE_WELCOME")
        else:
            r, w, s, task = teams[self.team]
            if task == 0:
                new = facts.STARTS[self.relationship + 1]
                done = after("GS_TITLE_RELATIONSHIPSELECT")
            else:
                new = facts.task_after(task)
                done = after("GS_GAME_CONFIRMATION")
            changed = list(teams)
            changed[self.team] = (r, w, s, new)
        if done is None:  # never got that far
            return teams, None
        return (changed, None) if done else (teams, changed)


def state_line(rig, k):
    """(arrival time, line) of the state line at index k of this run, or None."""
    with rig._lock:
        steps = [(t, l) for t, l in rig.trace if facts.STATE_LINE.fullmatch(l)]
    return steps[k] if k < len(steps) else None


def leftovers(rig):
    return sorted(set(os.listdir(rig.workdir)) - {"wav", "xm", robust.SAVE})


def test(rig):
    print(f"seed {SEED}, {SECONDS:.0f} s (TOVAQUILL_CRASH_SEED, TOVAQUILL_CRASH_SECONDS)")
    rng = random.Random(SEED)
    began = time.monotonic()
    kills, changes, during_saves = 0, 0, 0
    while time.monotonic() - began < SECONDS or kills < 3:
        teams = robust.parse_save(robust.read_bytes(rig.path(robust.SAVE)))
        rig.launch()
        loading = robust.expect_start(rig)
        names = [l[len("loading line "):] for l in loading]
        check(len(names) == len(teams), f"{len(names)} loading lines for {len(teams)} teams")
        play = Play(rng, teams, names)

        failure, killed = [], threading.Event()

        def script():
            try:
                play.run(rig)
            except Exception as e:
                if not killed.is_set():
                    failure.append(e)

        worker = threading.Thread(target=script, daemon=True)
        worker.start()
        mode = rng.random()
        if mode < 0.35:
            at_line, delay = 0, rng.uniform(0.0, 16.0)
            moment = f"{delay:.2f} s into the play"
        else:
            # Just after a state line (the screen's opening save), or about
            # when that screen ends (its closing save, a new team's first).
            at_line, delay = rng.randrange(1, 9), rng.uniform(0.0, 0.04)
            at_end = mode >= 0.65
        since = time.monotonic()
        while worker.is_alive():
            if at_line:
                arrived = state_line(rig, at_line)
                if arrived is not None:
                    since, line = arrived
                    updates = SCREEN_UPDATES.get(line.split(",")[0]) if at_end else None
                    if updates:
                        delay += updates / facts.RATE - 0.04
                        moment = f"{delay:.3f} s after {line}, as it ends"
                    else:
                        moment = f"{delay * 1000:.0f} ms after {line}"
                    at_line = 0
            elif time.monotonic() >= since + delay:
                break
            time.sleep(0.002)
        if at_line:
            moment = "at the end of the play"
        killed.set()
        status = rig.finish(signal.SIGKILL)
        worker.join(timeout=30)
        kills += 1
        check(not failure, f"the play went wrong before the kill: {failure and failure[0]}")
        check(status == -signal.SIGKILL, f"the game ended with status {status}, not by the kill")

        lines = rig.ended[-1][0]
        certain, possible = play.outcomes(lines)
        found = robust.parse_save(robust.read_bytes(rig.path(robust.SAVE)))
        steps = state_lines(lines)
        print(f"kill {kills}: {play}, {moment}; last line {steps[-1] if steps else None}; "
              f"{'the change is in' if found != teams else 'no change'}"
              f"{' (its save may have been cut)' if possible else ''}; leftovers {leftovers(rig)}")
        check(found == certain or (possible is not None and found == possible),
              f"after the kill the file holds {found}, expected {certain}"
              + (f" or {possible}" if possible else ""))
        changes += found != teams
        during_saves += possible is not None
        check(not [f for f in leftovers(rig) if not f.startswith(robust.SAVE + ".tmp-")],
              f"unexpected files: {leftovers(rig)}")
        errors = rig.ended[-1][1]
        check(not errors, f"the game wrote to standard error: {errors}")

    print(f"{kills} kills, {changes} changes saved, {during_saves} kills with a save "
          f"possibly in progress, {len(leftovers(rig))} temporary files left")
    # The last file, with whatever temporary files the kills left, starts a game.
    rig.launch()
    robust.expect_start(rig)
    robust.new_team_visit(rig)
    rig.finish()


def prepare(rig):
    rig.copy_assets()
    robust.write_teams(rig.path(robust.SAVE), SEEDED)


robust.main(test, prepare)
