"""One real game of the soak (bench/soak.py), driven in a process of its own:
the game on a private Xvfb, its watchdog pings counted by a notify listener
(bench/store_outage_bench.py's, a process of its own again), and a player
that alternates a burst of tests/e2e/test_storm.py's key-leaning storm with
a few whole visits (a welcome, a log-in with its confirmation answered yes,
a name nobody carries). The driver runs apart from the soak's own process
because that one relays every kiosk's connection through its network gates:
screenshots and key presses there would hold up the relays, and relays the
frames.

    conn, stop = ...; run(label, game, data, save, seed, conn, stop)

The soak sends the game's added environment first; the driver answers
("started", game pid, Xvfb pid, working directory) once the attract screens
show, plays until `stop` is set, and then sends ("done", figures).
"""

import ast
import os
import random
import sys
import time
import types

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
import harness  # noqa: E402
from store_outage_bench import (WATCHDOG_USEC, NotifyProcess, back_to_attract,  # noqa: E402
                                longest_frames)

STORM_SECONDS = (20, 60)  # a burst of the storm, then a few whole visits
VISITS_BETWEEN = (1, 3)


def load_storm():
    """test_storm.py's storm and its view of the screen, without its test:
    the script ends by running it (robust.main), so that statement is left
    out."""
    path = os.path.join(ROOT, "tests", "e2e", "test_storm.py")
    with open(path, encoding="utf-8") as f:
        tree = ast.parse(f.read(), path)
    tree.body = [node for node in tree.body
                 if not (isinstance(node, ast.Expr) and isinstance(node.value, ast.Call))]
    module = types.ModuleType("test_storm")
    module.__file__ = path
    exec(compile(tree, path, "exec"), module.__dict__)  # noqa: S102
    return module


storm = load_storm()


def forget_loading(game):
    """Drops the loading lines from the trace: 100,000 of them would go into
    every failure's message and every look at the latest screen."""
    with game._lock:
        kept = [entry for entry in game.trace if not entry[1].startswith("loading line ")]
        game.cursor -= len(game.trace) - len(kept)
        game.trace = kept


def to_attract(game):
    """Escape until the attract screens show; False if they never do."""
    for _ in range(6):
        if storm.current_state(game) in ("GS_INTRO_GAMENAME", "GS_INTRO_SCORES"):
            game.cursor = len(game.lines())
            return True
        game.cursor = len(game.lines())
        game.press("Escape")
        try:
            game.wait_for_line(harness.INTRO_LINE.pattern, 12)
            return True
        except harness.TestFailure:
            if game.proc.poll() is not None:
                return False
    return False


def whole_visit(game, rng, names):
    kind = rng.random()
    if kind < 0.35:
        game.new_game(relationship=rng.randrange(4))
    elif kind < 0.85:
        game.log_in(rng.choice(names))
    else:
        game.log_in(rng.choice(names) + "99")  # mostly nobody's
    back_to_attract(game)


def play(game, rng, names, stop, figures):
    while not stop.is_set():
        until = time.monotonic() + rng.uniform(*STORM_SECONDS)
        while time.monotonic() < until and not stop.is_set() and game.proc.poll() is None:
            action = storm.storm_step(game, rng, names)
            if isinstance(action, float):
                stop.wait(action)
            else:
                game.press(*action, settle=False)
                figures["presses"] += len(action)
        if game.proc.poll() is not None:
            return
        if not to_attract(game):
            figures["lost"] += 1
            continue
        for _ in range(rng.randint(*VISITS_BETWEEN)):
            if stop.is_set():
                return
            try:
                whole_visit(game, rng, names)
                figures["visits"] += 1
            except harness.TestFailure as why:
                figures["astray"] += 1
                figures["astray_why"].append(str(why)[:300])
                if not to_attract(game):
                    break


def run(label, binary, data, save, seed, conn, stop):
    env = conn.recv()
    listener = NotifyProcess()
    game = harness.Game(binary, data, save=save, env={**listener.env(WATCHDOG_USEC), **env})
    figures = {"label": label, "presses": 0, "visits": 0, "astray": 0, "astray_why": [],
               "lost": 0, "pid_start": None, "pid_end": None, "exit": None, "errors": [],
               "screens": {}}
    start = None
    try:
        game.start()
        game.wait_for_line("GS_INTRO_GAMENAME,0", 300)
        # A name with a p in it could, short of a key or two, be the operator
        # word, which ends the game: the soak is for one run.
        names = [line[len("loading line "):] for line in game.lines()
                 if line.startswith("loading line ") and "p" not in line[len("loading line "):]]
        figures["teams_loaded"] = sum(1 for line in game.lines()
                                      if line.startswith("loading line "))
        forget_loading(game)
        figures["pid_start"] = game.proc.pid
        conn.send(("started", game.proc.pid, game.xvfb.pid, game.workdir))
        start = time.monotonic()
        play(game, random.Random(seed), names, stop, figures)
    except Exception as why:  # reported, never raised: the soak goes on
        figures["errors"].append(f"{type(why).__name__}: {str(why)[:500]}")
    finally:
        end = time.monotonic()
        status = game.proc.poll() if game.proc else "no process"
        figures["exit"] = status
        figures["pid_end"] = game.proc.pid if game.proc and status is None else None
        for _, line in game.trace:
            if harness.INTRO_LINE.fullmatch(line) is None and line.startswith("GS_"):
                screen = line.split(",")[0]
                figures["screens"][screen] = figures["screens"].get(screen, 0) + 1
        figures["stderr"] = game.errors()[-10:]
        journal = os.path.join(game.workdir or "", "teams-journal")
        figures["journal_end"] = os.path.getsize(journal) if os.path.exists(journal) else 0
        game.close()
        listener.close()
    pings = [t for t, text in listener.messages
             if text == "WATCHDOG=1" and start is not None and start < t <= end]
    frames = [((b - a) * 1000, b) for a, b in zip(pings, pings[1:])]
    figures["frames"] = frames
    figures["worst"] = longest_frames(game, frames, 5) if frames else ""
    figures["window"] = (start, end)
    conn.send(("done", figures))
