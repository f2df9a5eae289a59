"""Helpers for the robustness runs: the game started (and restarted) in a
working directory that the test lays out itself, perhaps as another user,
killed at will, and held to the rules of its state machine and of its save
file.

A script is called like every end-to-end test, with the game binary and the
data directory as its two arguments:

    import robust

    def prepare(rig):          # lay out rig.workdir before the first start
        rig.copy_assets()

    def test(rig):
        rig.launch()
        robust.new_team_visit(rig)

    robust.main(test, prepare)

`Rig` is a driver.Game, so `wait_for_line`, `next_line`, `press`,
`open_menu`, `new_game` and the rest work on the run that is going; each
`launch` starts a fresh trace.
"""

import atexit
import os
import re
import signal
import subprocess
import sys
import tempfile
import time
import traceback

import driver
from checks import check
from facts import NEW_TEAM_VISIT
from xserver import end_group, start_xvfb

SAVE = "savedat.bin"
# A line as the game writes it: four numbers, each followed by a comma.
TEAM_LINE = re.compile(rb"(-?[0-9]+),([0-9]+),([0-9]+),(-?[0-9]+),")
WORDS = 200  # code words in the vocabulary

# --- the save file ----------------------------------------------------------


def read_bytes(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except FileNotFoundError:
        return None


def parse_save(data):
    """The teams of a save file as (reserved, word, suffix, task) tuples, in
    file order; fails unless every line is one the game writes."""
    check(data is not None, "there is no save file")
    if not data:
        return []
    check(data.endswith(b"\n"), f"the save file does not end with a line end: {data[-40:]!r}")
    teams = []
    for number, line in enumerate(data[:-1].split(b"\n"), 1):
        m = TEAM_LINE.fullmatch(line)
        check(m, f"save file line {number} is not a team line: {line[:80]!r}")
        teams.append(tuple(int(x) for x in m.groups()))
    return teams


def write_teams(path, teams):
    """A save file of (reserved, word, suffix, task) tuples, as the game writes it."""
    with open(path, "w") as f:
        f.writelines(f"{r},{w},{s},{t},\n" for r, w, s, t in teams)


def first_free(teams):
    taken = {(t[1], t[2]) for t in teams}
    suffix = 0
    while True:
        for word in range(WORDS):
            if (word, suffix) not in taken:
                return word, suffix
        suffix += 1


def wait_for_save(rig, done, timeout):
    """Reads the save file until done(teams) holds or the time is up; returns
    the last teams read."""
    deadline = time.monotonic() + timeout
    while True:
        teams = parse_save(read_bytes(rig.path(SAVE)))
        if done(teams) or time.monotonic() > deadline:
            return teams
        time.sleep(0.05)


def vm_rss_kib(pid):
    """The resident set size of a process in KiB, or None when it is gone."""
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except (FileNotFoundError, ProcessLookupError):
        return None
    return None


# --- the rig ------------------------------------------------------------------


class Rig(driver.Game):
    """The game on its own Xvfb in a working directory that the test lays out,
    started as often as the test likes, as root or as another user."""

    def __init__(self, binary, data_dir, workdir=None):
        super().__init__(binary, data_dir)
        self.workdir = workdir or tempfile.mkdtemp(prefix="tovaquill-robust-")
        self.ended = []  # (trace lines, stderr lines, exit status) of runs that ended
        self.cleanups = []  # run last by close(), newest first
        atexit.register(self.close)

    def path(self, *parts):
        return os.path.join(self.workdir, *parts)

    def launch(self):
        """Starts the game in the working directory; the trace starts afresh."""
        check(self.proc is None, "the game is already running")
        if self.display is None:
            self.xvfb, self.display = start_xvfb()
        self._start_game()
        return self

    def pid(self):
        return self.proc.pid if self.proc else None

    def finish(self, sig=signal.SIGTERM, timeout=5.0):
        """Ends the running game with `sig` (if it still runs) and returns
        its exit status; its trace and standard error are kept in `ended`."""
        if self.proc is None:
            return None
        if self.proc.poll() is None:
            try:
                os.killpg(self.proc.pid, sig)
            except ProcessLookupError:
                pass
        try:
            status = self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            end_group(self.proc)
            status = self.proc.wait()
        for t in self._readers:
            t.join(timeout=2)
        self.ended.append((self.lines(), driver.without_chatter(self.stderr), status))
        self.proc = None
        return status

    def wait_end(self, timeout):
        """Waits for the game to end by itself; its exit status, or None."""
        status = self.wait_exit(timeout)
        if status is None:
            return None
        return self.finish()

    def errors(self):
        if self.proc is None and self.ended:
            return self.ended[-1][1]
        return super().errors()

    def close(self):
        """Ends the game and Xvfb before the test's cleanups (a file system
        it has open cannot be unmounted), then removes the working directory."""
        self._end_processes()
        while self.cleanups:
            try:
                self.cleanups.pop()()
            except Exception:
                traceback.print_exc()
        super().close()


def end_running(rig):
    """Ends the game, which must still be running."""
    status = rig.proc.poll() if rig.proc else "no process"
    check(status is None, f"the game is not running (status {status})")
    rig.finish()


def expect_start(rig, timeout=20):
    """Waits for the first state line; returns the loading lines before it."""
    rig.wait_for_line("GS_INTRO_GAMENAME,0", timeout=timeout)
    lines = rig.lines()
    first = lines.index("GS_INTRO_GAMENAME,0")
    loading = lines[:first]
    odd = [l for l in loading if not l.startswith("loading line ")]
    check(not odd, f"unexpected lines before the first state line: {odd[:5]}")
    return loading


def expect_sequence(rig, lines, timeout=15):
    for line in lines:
        rig.expect_next(line, timeout=timeout)


def unsaved_team_visit(rig, reason):
    """A new team's visit where no save can be made: the game plays on and
    says once, with `reason`, why it cannot save."""
    new_team_visit(rig)
    errors = rig.errors()
    print("standard error:", *errors, sep="\n  ")
    complaints = [e for e in errors if "cannot save" in e and SAVE in e]
    check(len(complaints) == 1, f"expected one line about the failed saves, got {complaints}")
    check(reason in complaints[0].lower(), "the reason is not given")


def new_team_visit(rig, relationship=0):
    """A whole visit of a new team of two, from the attract screens back to
    the title; returns the time each state line of the visit arrived."""
    rig.new_game(relationship)
    times = []
    for line in NEW_TEAM_VISIT:
        times.append(rig.expect_next(line, timeout=15))
    return times


def main(test, prepare=None):
    """Runs prepare(rig) and then test(rig) on a fresh rig; exits 0 when the
    test passes, 77 when it raises Skip."""
    rig = Rig(*driver.arguments())
    name = os.path.basename(sys.argv[0])
    began = time.monotonic()
    code = 1
    try:
        if prepare:
            prepare(rig)
        test(rig)
    except Skip as why:
        print(f"SKIP {name}: {why}")
        code = 77
    except Exception:
        traceback.print_exc()
        print(f"trace: {rig.lines()[-60:]}")
        print(f"stderr: {rig.errors()[-20:]}")
        print(f"FAIL {name}")
    else:
        print(f"PASS {name} ({time.monotonic() - began:.1f} s)")
        code = 0
    finally:
        rig.close()
    sys.exit(code)


class Skip(Exception):
    """The test cannot run here (for example, no right to mount a file system)."""
