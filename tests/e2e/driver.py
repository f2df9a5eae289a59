"""Drives one run of the real game like a player: starts it on its own Xvfb in
a temporary directory, reads its trace, waits for screens, presses keys, goes
through the menus, the log-in and the confirmation, and ends it.

Facts about driving it that the tests rely on:

- A trace line is written before its screen starts, and a menu ignores keys
  that are already down when it starts, so `press` first lets
  SCREEN_SETTLE seconds pass since the latest trace line.
- On a loaded machine (load 10 on two cores) the game can be starved for
  longer than SCREEN_SETTLE or a whole key press, and starting xdotool takes
  a second or more. So `choose`, `enter_text` and `answer` wait until the
  screen they are for is drawn (its enter hook has run by then) and check
  that each key's effect shows; they and `escape` press again a key that
  was not seen, saying so on standard output.
- Escape held on the title screen ends it at every update, so one press of
  Escape writes a few title lines; `open_menu` takes all of them.
"""

import atexit
import contextlib
import functools
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import tomllib
import traceback

import picture
from checks import TIMING_TOLERANCE, TestFailure, check, check_duration
from facts import INTRO_LINE, RATE, TIMED_UPDATES, WAITING
from picture import answer_shows, entry_shows, menu_shows
from xserver import XScreen, die_with_parent, end_group, press_keys, start_xvfb, xdotool

KEEP_ENV = "TOVAQUILL_E2E_KEEP"
# A screen's trace line comes before its enter hook; a menu's enter hook treats
# keys already down as old, so a key pressed in that gap would be lost.
SCREEN_SETTLE = 0.3
# How long a key's effect may take to show before the key is pressed again.
KEY_SEEN_WITHIN = 1.5


class Game:
    """One run of the game on its own Xvfb, in its own temporary directory."""

    def __init__(self, binary, data_dir, save=None, display=True, env=None):
        self.binary = os.path.abspath(binary)
        self.data_dir = os.path.abspath(data_dir)
        self.save = save
        self.use_display = display
        self.env = dict(env or {})  # added to the game's environment; None removes
        self.workdir = None
        self.rundir = None  # where the game runs, when not in the working directory
        self.user = None  # (uid, gid) to run the game as, or None for this user
        self.display = None
        self.xvfb = None
        self.proc = None
        self.trace = []  # (monotonic seconds, line) as each line arrived
        self.stderr = []  # every stderr line, unfiltered
        self.cursor = 0  # lines before this index have been consumed
        self.started_at = None
        self.exited = threading.Event()
        self._lock = threading.Condition()
        self._readers = []
        self._shots = 0
        self._xscreen = None  # opened by the first screenshot
        self.earlier_runs = []  # the traces of runs ended by restart()

    # --- start and stop ---------------------------------------------------

    def start(self):
        self.workdir = tempfile.mkdtemp(prefix="tovaquill-e2e-")
        atexit.register(self.close)
        self.copy_assets()
        if self.save is not None:
            self.write_save(self.save)
        if self.use_display:
            self.xvfb, self.display = start_xvfb()
        self._start_game()
        return self

    def restart(self, env=None, save=None):
        """Starts the game again in the same working directory on the same
        display, after ending the current run if it is still going. `env`
        replaces the added environment variables and `save`, when given,
        replaces the save file; otherwise the file stays as the last run left
        it. The trace starts afresh; the old one goes to `earlier_runs`."""
        end_group(self.proc)
        self.proc = None
        for t in self._readers:
            t.join(timeout=2)
        self.earlier_runs.append(self.lines())
        if env is not None:
            self.env = dict(env)
        if save is not None:
            self.write_save(save)
        self._start_game()
        return self

    def copy_assets(self):
        for sub in ("wav", "xm"):
            shutil.copytree(os.path.join(self.data_dir, sub), os.path.join(self.workdir, sub))

    def _start_game(self):
        """Starts a run of the game with a fresh trace."""
        with self._lock:
            self.trace = []
            self.cursor = 0
        self.stderr = []
        self.exited = threading.Event()
        env = dict(os.environ)
        env.pop("DISPLAY", None)
        for name, value in self.env.items():  # None: taken out
            if value is None:
                env.pop(name, None)
            else:
                env[name] = value
        if self.display:
            env["DISPLAY"] = self.display
        argv = [self.binary]
        if self.user is not None:
            uid, gid = self.user
            argv = ["setpriv", f"--reuid={uid}", f"--regid={gid}", "--clear-groups",
                    "--pdeathsig", "KILL", "--"] + argv
        self.started_at = time.monotonic()
        self.proc = subprocess.Popen(
            argv,
            cwd=self.rundir or self.workdir,
            env=env,
            stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            start_new_session=True,
            preexec_fn=die_with_parent,
        )
        self._readers = [
            threading.Thread(target=self._read_stdout, daemon=True),
            threading.Thread(target=self._read_stderr, daemon=True),
        ]
        for t in self._readers:
            t.start()

    def close(self):
        """Ends the game and Xvfb, then removes the working directory."""
        self._end_processes()
        workdir, self.workdir = self.workdir, None
        if workdir and os.path.isdir(workdir):
            if os.environ.get(KEEP_ENV):
                print(f"kept working directory {workdir}")
            else:
                shutil.rmtree(workdir, ignore_errors=True)

    def _end_processes(self):
        """Ends the game and Xvfb and lets the output readers finish."""
        if self._xscreen is not None:  # before Xvfb goes, or Xlib would exit
            self._xscreen.close()
            self._xscreen = None
        end_group(self.proc)
        end_group(self.xvfb)
        self.proc = self.xvfb = None
        for t in self._readers:
            t.join(timeout=2)

    def _read_stdout(self):
        for raw in self.proc.stdout:
            line = raw.decode(errors="replace").rstrip("\n")
            with self._lock:
                self.trace.append((time.monotonic(), line))
                self._lock.notify_all()
        with self._lock:
            self.exited.set()
            self._lock.notify_all()

    def _read_stderr(self):
        for raw in self.proc.stderr:
            self.stderr.append(raw.decode(errors="replace").rstrip("\n"))

    def wait_exit(self, timeout):
        """The game's exit status (negative: killed by that signal), or None if still running."""
        try:
            return self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            return None

    def errors(self):
        """Standard error without the ALSA chatter of a machine with no sound card."""
        for t in self._readers[1:]:
            if self.proc is None or self.proc.poll() is not None:
                t.join(timeout=2)
        return without_chatter(self.stderr)

    # --- the save file ------------------------------------------------------

    def save_path(self):
        return os.path.join(self.workdir, "savedat.bin")

    def write_save(self, text):
        with open(self.save_path(), "w") as f:
            f.write(text)

    def save_text(self):
        """The save file's contents, or None when there is none."""
        try:
            with open(self.save_path()) as f:
                return f.read()
        except FileNotFoundError:
            return None

    def check_save(self, expected, when="", within=0.0):
        """The save file must hold `expected`, at once or, for a save that a
        screen makes as it starts, within `within` seconds."""
        deadline = time.monotonic() + within
        actual = self.save_text()
        while actual != expected and time.monotonic() < deadline:
            time.sleep(0.05)
            actual = self.save_text()
        check(actual == expected, f"savedat.bin {when}: expected {expected!r}, got {actual!r}")

    # --- a database kiosk's own files -----------------------------------------

    def journal(self):
        """The entries of the kiosk's journal, each as its words without the
        identity of the kiosk that made it: "move SEQ EVENT WHEN FROM TO NAME"
        or "welcome SEQ EVENT WHEN TASK NAME"."""
        def without_kiosk(words):
            named = {"move": 8, "welcome": 7}.get(words[0]) == len(words)
            return words[:3] + words[4:] if named else words
        try:
            with open(os.path.join(self.workdir, "teams-journal"), encoding="ascii") as f:
                return [without_kiosk(line.split()) for line in f if line.strip()]
        except FileNotFoundError:
            return []

    def kiosk_id(self):
        """The identity the kiosk made at its first start."""
        with open(os.path.join(self.workdir, "kiosk-identity"), encoding="ascii") as f:
            words = f.readline().split()
        check(len(words) == 2 and words[0] == "id", f"kiosk-identity starts with {words}")
        return words[1]

    def leased_names(self, cluster, database="teams"):
        """The code names the database holds for this kiosk's welcomes in an
        outage, in the order it hands them out."""
        rows = cluster.psql(database, "SELECT word_index, suffix FROM leases WHERE kiosk ="
                                      f" '{self.kiosk_id()}' ORDER BY leased_at, suffix,"
                                      " word_index")
        return [code_name(self.binary, int(word), int(suffix)) for word, suffix in rows]

    # --- the trace ----------------------------------------------------------

    def lines(self):
        with self._lock:
            return [line for _, line in self.trace]

    def wait_for_line(self, pattern, timeout):
        """Waits for a line after the consumed ones that matches the regular
        expression as a whole; consumes up to it and returns (time, line)."""
        regex = re.compile(pattern)
        deadline = time.monotonic() + timeout
        with self._lock:
            while True:
                for i in range(self.cursor, len(self.trace)):
                    if regex.fullmatch(self.trace[i][1]):
                        self.cursor = i + 1
                        return self.trace[i]
                self.cursor = len(self.trace)
                left = deadline - time.monotonic()
                if left <= 0 or (self.exited.is_set() and self.cursor == len(self.trace)):
                    break
                self._lock.wait(min(left, 0.5))
        raise TestFailure(
            f"no trace line matching {pattern!r} within {timeout} s; trace: {self.lines()}"
        )

    def next_line(self, timeout):
        """The next unconsumed trace line as (time, line), waiting for it."""
        deadline = time.monotonic() + timeout
        with self._lock:
            while self.cursor >= len(self.trace):
                left = deadline - time.monotonic()
                if left <= 0 or self.exited.is_set():
                    raise TestFailure(
                        f"no new trace line within {timeout} s; trace: {self.lines()}"
                    )
                self._lock.wait(min(left, 0.5))
            self.cursor += 1
            return self.trace[self.cursor - 1]

    def expect_next(self, expected, timeout):
        """The next trace line must be exactly `expected`; returns its time.
        A waiting screen before it is passed over: a database store shows one
        for as long as its answer takes, a screen's worth at most."""
        when, line = self.next_line(timeout)
        if line.startswith(f"{WAITING},") and not expected.startswith(f"{WAITING},"):
            when, line = self.next_line(timeout)
        check(
            line == expected,
            f"expected trace line {expected!r}, got {line!r}; trace: {self.lines()}",
        )
        return when

    def no_new_line(self):
        with self._lock:
            return self.cursor == len(self.trace)

    # --- whole visits ---------------------------------------------------------

    def expect_screens(self, expected, first_timeout=5, during=None):
        """The next trace lines must be exactly `expected`. Every line but the
        last is a screen with a limit, which must last its updates within
        TIMING_TOLERANCE; the last one is only awaited. `during` maps a line
        to a function called with the game as soon as that line has come, for
        a look at its screen; the times are the lines' own, so such a look
        does not change them. Returns the lines' times."""
        stamps = []
        timeout = first_timeout
        for i, line in enumerate(expected):
            stamps.append(self.expect_next(line, timeout))
            if during and line in during:
                during[line](self)
            if i + 1 < len(expected):
                updates = TIMED_UPDATES.get(line.split(",")[0])
                check(updates, f"{line} has no limit, so it cannot lead on by itself")
                timeout = updates / RATE + TIMING_TOLERANCE + 1
        for line, start, end in zip(expected, stamps, stamps[1:]):
            check_duration(line, end - start, TIMED_UPDATES[line.split(",")[0]] / RATE)
        return stamps

    def expect_start(self, code_names=(), timeout=20):
        """Start-up: a loading line for each saved team, then the title."""
        for name in code_names:
            self.expect_next(f"loading line {name}", timeout)
        return self.expect_next("GS_INTRO_GAMENAME,0", timeout)

    def new_game(self, relationship=None):
        """From the attract screens through NEW GAME to the choice that makes
        a new team: 1 PLAYER when `relationship` is None, else 2 PLAYERS and
        the relationship at that position (0 FAMILY ... 3 STRANGERS). The
        line of the screen that follows is left to the caller."""
        flag = self._open_menu_for_flag()
        self.choose(0)
        self.expect_next(f"GS_TITLE_PLAYERNUMSELECT,{flag}", timeout=5)
        if relationship is None:
            self.choose(0)
            return
        self.choose(1)
        self.expect_next("GS_TITLE_RELATIONSHIPSELECT,0", timeout=5)
        self.choose(relationship)

    def log_in(self, text):
        """From the attract screens through CONTINUE to the code-name prompt,
        where `text` is typed and entered."""
        flag = self._open_menu_for_flag()
        self.choose(1)
        self.expect_next(f"GS_CONTINUE_ENTERTEAMNAME,{flag}", timeout=5)
        self.enter_text(text)

    def _open_menu_for_flag(self):
        """Opens the first menu; returns the find-a-partner flag its line
        shows, which the screens after it carry on."""
        self.open_menu()
        return self.lines()[self.cursor - 1].split(",")[1]

    def open_menu(self, key="space"):
        """Opens the first menu from the attract screens and returns the time
        of its trace line. The attract screens alternate meanwhile, and a key
        pressed as one ends would reach the next: one that has run for more
        than a second is waited out first. A key that the game did not see
        is pressed again."""
        with self._lock:
            pending = self.trace[self.cursor :]
            self.cursor = len(self.trace)
            check(self.trace, "open_menu before the first trace line")
            when, line = self.trace[-1]
        for _, seen in pending:
            check(INTRO_LINE.fullmatch(seen), f"open_menu: {seen!r} is not an attract screen")
        check(INTRO_LINE.fullmatch(line), f"open_menu: the game is on {line!r}")
        flag = line.split(",")[1]
        for _ in range(3):
            if time.monotonic() - when > 1.0:
                when, line = self.next_line(timeout=5)
                check(INTRO_LINE.fullmatch(line), f"{line!r} came after an attract screen")
            self.press(key)
            if self._line_within(KEY_SEEN_WITHIN):
                when, line = self.next_line(timeout=0)
                if not INTRO_LINE.fullmatch(line):
                    break
            print(f"open_menu: {key} was not seen, pressing it again")
        check(line == f"GS_TITLE_NEWGAMEMENU,{flag}",
              f"expected trace line 'GS_TITLE_NEWGAMEMENU,{flag}', got {line!r}; "
              f"trace: {self.lines()}")
        return when

    def choose(self, index):
        """On the menu whose trace line came last, highlights option `index`
        with DOWN and confirms it with SPACE; the next trace line is left to
        the caller. Each key waits for the menu to show what the one before
        did: a menu ignores keys pressed before it has started, and a game
        starved of the processor through a whole key press misses it, so a
        key whose effect does not show is pressed again."""
        title = self._wait_for_menu()
        for i in range(1, index + 1):
            self.press_until("Down", lambda shot, i=i: menu_shows(shot, title, i),
                              f"{title}: option {i} highlighted",
                              unseen=lambda shot, i=i: menu_shows(shot, title, i - 1))
        self.press_for_line("space")

    def enter_text(self, text):
        """Types `text` at the code-name prompt and enters it; the next trace
        line (or the end of the game) is left to the caller. Text that does
        not show in full is rubbed out and typed again."""
        self.wait_drawn(lambda shot: entry_shows(shot, ""), "the code-name prompt", 5)
        for _ in range(3):
            self.type_word(text)
            if self.wait_until(lambda shot: entry_shows(shot, text), KEY_SEEN_WITHIN):
                break
            check(self.no_new_line(), f"the prompt ended while {text!r} was typed")
            print(f"enter_text: {text!r} did not show in full, typing it again")
            self.press(*["BackSpace"] * (len(text) + 2))
        else:
            raise TestFailure(f"{text!r} did not show in full at the prompt")
        self.press_for_line("Return")

    def answer(self, *keys):
        """Presses the confirmation's answer keys (a, z, j, m) in turn, each
        until its label is lit; the screen may end after the last one."""
        for k in keys:
            self.press_until(k, lambda shot, k=k: answer_shows(shot, k),
                              f"answer {k} lit", ended_ok=k == keys[-1])

    def escape(self):
        """Presses Escape until the screen ends; the trace lines are left to
        the caller."""
        self.press_for_line("Escape")

    def press_for_line(self, key):
        """Presses `key` until a new trace line comes or the game ends."""
        for _ in range(3):
            self.press(key)
            if self._line_within(KEY_SEEN_WITHIN * 2):
                return
            print(f"{key} was not seen, pressing it again")
        raise TestFailure(f"no trace line after three presses of {key}; trace: {self.lines()}")

    def wait_until(self, shows, timeout, every=0.02):
        """Takes screenshots, `every` so many seconds, until shows(shot)
        holds. False after `timeout`, or once a new trace line has come or the
        game has ended: the screen has ended."""
        deadline = time.monotonic() + timeout
        while True:
            if shows(self.grab()):
                return True
            if time.monotonic() > deadline or not self.no_new_line() or self.exited.is_set():
                return False
            time.sleep(every)

    def wait_drawn(self, shows, what, timeout=5, every=0.02):
        """Waits until shows(shot) holds on the screen of the last trace line."""
        check(self.wait_until(shows, timeout, every),
              f"{what} was not drawn within {timeout} s; trace: {self.lines()}")

    def wait_past(self, since, seconds):
        """Lets `seconds` pass since `since`, a trace line's time, and then
        TIMING_TOLERANCE more: a limit of the game measured from that line has
        run out by then, as far as this side can tell."""
        time.sleep(max(0.0, since + seconds + TIMING_TOLERANCE - time.monotonic()))

    def _wait_for_menu(self):
        """Waits until the menu of the last consumed trace line is drawn with
        its first option highlighted; its enter hook has run by then, so
        keys reach it. Returns its title."""
        with self._lock:
            line = self.trace[self.cursor - 1][1]
        title = picture.MENU_TITLES[line.split(",")[0]]
        self.wait_drawn(lambda shot: menu_shows(shot, title, 0), f"the menu {title!r}", 5)
        return title

    def press_until(self, key, shows, what, unseen=None, ended_ok=False):
        """Presses `key` until shows(shot) holds. When `unseen` is given, the
        key is pressed again only while unseen(shot) holds, so that a key
        seen late is not taken twice."""
        for _ in range(3):
            self.press(key)
            if self.wait_until(shows, KEY_SEEN_WITHIN):
                return
            if not self.no_new_line():
                check(ended_ok, f"{what}: the screen ended; trace: {self.lines()}")
                return
            if unseen is not None and not unseen(self.grab()):
                self.wait_drawn(shows, f"{what} after {key}", KEY_SEEN_WITHIN)
                return
            print(f"{what}: not seen after {key}, pressing it again")
        raise TestFailure(f"{what}: not seen after three presses of {key}")

    def _line_within(self, timeout):
        """Whether an unconsumed trace line is there, or the game has ended,
        within `timeout` seconds; consumes nothing."""
        deadline = time.monotonic() + timeout
        with self._lock:
            while self.cursor >= len(self.trace) and not self.exited.is_set():
                left = deadline - time.monotonic()
                if left <= 0:
                    return False
                self._lock.wait(min(left, 0.5))
            return True

    # --- keys and screenshots ---------------------------------------------

    def settle(self):
        """Waits until the screen of the latest trace line takes keys."""
        with self._lock:
            last = self.trace[-1][0] if self.trace else self.started_at
        time.sleep(max(0.0, last + SCREEN_SETTLE - time.monotonic()))

    def press(self, *keys, settle=True):
        """Presses each X key name (space, Return, Up, Down, Escape, a ...) in
        turn, all in one xdotool run: starting a process can take a second on
        a loaded machine. Without `settle`, at once, whatever the screen."""
        if settle:
            self.settle()
        press_keys(self.display, *keys)

    def type_word(self, word):
        self.press(*word)

    def hold(self, key):
        xdotool(self.display, "keydown", key)

    def release(self, key):
        xdotool(self.display, "keyup", key)

    def grab(self):
        """The screen as it is now, written nowhere."""
        if self._xscreen is None:
            self._xscreen = XScreen(self.display)
        return self._xscreen.grab()

    def screenshots(self, name, count=3):
        """Screenshots of `count` different frames, for points_of: each is
        taken once the scattered pixels have changed, within a second."""
        shots = [self.screenshot(f"{name}-1.ppm")]
        while len(shots) < count:
            deadline = time.monotonic() + 1
            while True:
                time.sleep(0.03)
                shot = self.screenshot(f"{name}-{len(shots) + 1}.ppm")
                if shot.pixels != shots[-1].pixels or time.monotonic() > deadline:
                    break
            shots.append(shot)
        return shots

    def screenshot(self, name=None):
        """The screen as it is now; also written to the working directory."""
        self._shots += 1
        shot = self.grab()
        shot.save(os.path.join(self.workdir, name or f"shot{self._shots}.ppm"))
        return shot


SECOND_COPY = ("tovaquill: another copy of the game is running in this directory; one directory"
               " serves one kiosk at a time")


def files_under(path):
    """Every file under `path` with its bytes."""
    files = {}
    for folder, _, names in os.walk(path):
        for name in names:
            with open(os.path.join(folder, name), "rb") as f:
                files[os.path.relpath(os.path.join(folder, name), path)] = f.read()
    return files


def check_second_copy_refused(game):
    """A second copy of the game started in the directory of `game`, which
    runs, with its environment and display, so that it lacks nothing else:
    refused with one line and status 1 before any trace, every file there
    left as it was, and `game` still running."""
    before = files_under(game.workdir)
    second = Game(game.binary, game.data_dir, display=False, env=game.env)
    second.display = game.display
    second.rundir = game.workdir
    try:
        second.start()
        check(second.wait_exit(timeout=20) == 1, "a second copy of the game kept running")
        check(second.errors() == [SECOND_COPY], f"the second copy said {second.errors()}")
        check(second.lines() == [], f"the second copy wrote a trace: {second.lines()}")
    finally:
        second.close()
    after = files_under(game.workdir)
    changed = sorted(name for name in set(before) | set(after)
                     if before.get(name) != after.get(name))
    check(not changed, f"the second copy made, removed or changed {changed}")
    check(game.proc.poll() is None, "the game ended")


def without_chatter(stderr):
    """Standard error without the ALSA chatter of a machine with no sound card."""
    return [line for line in stderr if not line.startswith("ALSA lib")]


def report_tool(binary):
    """The operator's tool built beside the game `binary`."""
    return os.path.join(os.path.dirname(os.path.abspath(binary)), "tovaquill-teams")


@functools.lru_cache
def code_words(binary):
    """The game's built-in code words in naming order, as its tool prints them."""
    printed = subprocess.run([report_tool(binary), "--print-tasks"], check=True,
                             capture_output=True, text=True).stdout
    return tomllib.loads(printed)["words"]


def code_name(binary, word, suffix):
    """The code name of word `word` and `suffix`, as the game shows it."""
    return code_words(binary)[word] + (str(suffix) if suffix else "")


def free_name(binary, cluster, database="teams"):
    """The code name an online welcome gets next: the first place in naming
    order (word place % 200, suffix place // 200) that no team holds and no
    kiosk has leased. Leased names are kept for the kiosks' welcomes in an
    outage, so a fresh database's first online welcome is not the first word."""
    words = len(code_words(binary))
    place = int(cluster.psql(database, f"""
        SELECT min(place) FROM generate_series(0,
            (SELECT count(*) FROM teams) + (SELECT count(*) FROM leases)) AS place
        WHERE NOT EXISTS (SELECT 1 FROM teams WHERE word_index = place % {words}
                          AND suffix = place / {words})
          AND NOT EXISTS (SELECT 1 FROM leases WHERE word_index = place % {words}
                          AND suffix = place / {words})""")[0][0])
    return code_name(binary, place % words, place // words)


def arguments():
    """The game binary and data directory from the command line."""
    if len(sys.argv) != 3:
        sys.exit(f"usage: {sys.argv[0]} GAME_BINARY DATA_DIR")
    # Clean up on a plain kill too, not only on Ctrl-C.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit("terminated"))
    return sys.argv[1], sys.argv[2]


def _play(test, games, *more, unstarted=0):
    """Starts `games` but the last `unstarted`, which the test starts itself,
    runs test(*games, *more), prints PASS or FAIL with every game's traces,
    and ends the games; returns the exit status."""
    name = os.path.basename(sys.argv[0])
    began = time.monotonic()
    try:
        for game in games[:len(games) - unstarted]:
            game.start()
        test(*games, *more)
        code = 0
    except Exception:
        traceback.print_exc()
        code = 1
    finally:
        for game in games:  # before anything they use goes
            game.close()
    if code:
        for label, game in enumerate(games):
            prefix = f"game {label + 1} " if len(games) > 1 else ""
            for i, lines in enumerate(game.earlier_runs):
                print(f"{prefix}trace of run {i + 1}: {lines}")
            print(f"{prefix}trace: {game.lines()}")
            print(f"{prefix}stderr: {game.errors()}")
    print(f"{'PASS' if code == 0 else 'FAIL'} {name} ({time.monotonic() - began:.1f} s)")
    return code


def main(test, save=None, display=True, env=None):
    """Runs test(game) on a fresh game started from the command line's binary
    and data directory, with `save` as its save file and `env` added to its
    environment; exits 0 when it passes."""
    binary, data_dir = arguments()
    sys.exit(_play(test, [Game(binary, data_dir, save=save, display=display, env=env)]))


def main_with_teams(test, kiosks=1, teams=None, env=None, unstarted=0, gated=False):
    """Runs test(*games, cluster) on `kiosks` fresh games that share the
    database "teams" of a throwaway PostgreSQL cluster, which starts with the
    save-file text `teams` imported, with `env` added to each game's
    environment; the last `unstarted` of them the test starts itself
    (game.start()), for a kiosk that must first meet the server down. With
    `gated`, each kiosk reaches the database through a network gate of its
    own (tests/support/netgate.py), which a test can cut: test(*games,
    cluster, *gates). Exits 0 when it passes."""
    binary, data_dir = arguments()
    sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
    from netgate import NetGate
    from pgcluster import PgCluster

    code = 1
    try:
        with PgCluster() as cluster, contextlib.ExitStack() as stack:
            uri = cluster.create_database("teams")
            if teams is not None:
                import_teams(report_tool(binary), uri, teams, cluster.dir)
            gates = [stack.enter_context(NetGate.for_cluster(cluster))
                     for _ in range(kiosks if gated else 0)]
            uris = [gate.uri("teams") for gate in gates] or [uri] * kiosks
            games = [Game(binary, data_dir, env={**(env or {}), "TOVAQUILL_TEAMS": way})
                     for way in uris]
            code = _play(test, games, cluster, *gates, unstarted=unstarted)
    except Exception:  # the cluster itself
        traceback.print_exc()
    sys.exit(code)


def import_teams(report, uri, text, scratch):
    """Fills the empty database at `uri` with the save-file text `text`,
    through the operator's tool; the file is written in `scratch`."""
    path = os.path.join(scratch, "import.bin")
    with open(path, "w") as f:
        f.write(text)
    subprocess.run([report, "--import", path, "--teams", uri], check=True,
                   stdout=subprocess.DEVNULL)
