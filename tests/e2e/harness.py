"""Runs the real game under its own virtual X display and drives it like a player.

A test script is a standalone program called with the game binary and the data
directory (the one holding wav/ and xm/) as its two arguments:

    import harness

    def test(game):
        game.expect_next("GS_INTRO_GAMENAME,0", timeout=10)
        game.press("space")
        game.wait_for_line("GS_TITLE_NEWGAMEMENU,0", timeout=5)

    harness.main(test)

`main` starts Xvfb and the game, runs the test, prints PASS or FAIL and exits
0 or 1. Whatever happens it ends the game and the Xvfb it started (and only
those), and removes its temporary working directory unless TOVAQUILL_E2E_KEEP
is set in the environment; then the directory's path is printed, with the
screenshots taken in it.

Facts about this set-up that the tests rely on:

- Xvfb runs with no window manager, so the input focus stays PointerRoot and
  key events go to the window under the pointer. The game's full-screen mode
  is an override-redirect 640x480 window that covers the whole 640x480
  screen, so plain `xdotool keydown`/`keyup` (XTEST) reach it: no
  `windowfocus` or `search --sync` step is needed. Keys sent before the first
  trace line are lost, since the window does not exist yet; wait for it.
- A trace line is written before its screen starts, and a menu ignores keys
  that are already down when it starts, so `press` first lets
  SCREEN_SETTLE seconds pass since the latest trace line.
- The game samples Allegro's key state once per update (22 ms), so a key is
  held for 90 ms and keys are 50 ms apart; xdotool sleeps between keydown and
  keyup itself, so a busy machine cannot shorten the hold.
- Allegro copies its screen bitmap to the X window from a background thread
  in horizontal strips, so a screenshot can catch a frame half copied: every
  row of a 4x4 block is then still one colour, but a few screen lines show the
  upper part of some blocks from one frame and the lower part from the next.
  `torn_lines` reports those lines so that tests can tell this from a real
  scaling fault.
"""

import atexit
import ctypes
import os
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import traceback

SCALE = 4  # screen pixels per canvas pixel
KEY_HOLD = 0.09
KEY_GAP = 0.05
KEEP_ENV = "TOVAQUILL_E2E_KEEP"
# A screen's trace line comes before its enter hook; a menu's enter hook treats
# keys already down as old, so a key pressed in that gap would be lost.
SCREEN_SETTLE = 0.3


class TestFailure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise TestFailure(message)


def _die_with_parent():
    # Runs in the child between fork and exec: if the test process is killed
    # outright (CTest's timeout sends SIGKILL), the kernel ends the child too.
    # Only the temporary directory is left behind then.
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGKILL)


def _end_group(proc, grace=2.0):
    """Ends a process started in its own session, with everything it spawned."""
    if proc is None:
        return
    try:
        os.killpg(proc.pid, signal.SIGTERM)
    except ProcessLookupError:
        pass
    try:
        proc.wait(timeout=grace)
    except subprocess.TimeoutExpired:
        try:
            os.killpg(proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        proc.wait()
    try:  # children left in the group after the leader ended
        os.killpg(proc.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass


class Image:
    """An 8-bit binary PPM (P6) held in memory."""

    def __init__(self, path):
        with open(path, "rb") as f:
            data = f.read()
        fields, pos = [], 0
        while len(fields) < 4:  # magic, width, height, maxval; '#' starts a comment
            while pos < len(data) and data[pos : pos + 1].isspace():
                pos += 1
            if data[pos : pos + 1] == b"#":
                pos = data.index(b"\n", pos)
                continue
            end = pos
            while end < len(data) and not data[end : end + 1].isspace():
                end += 1
            fields.append(data[pos:end])
            pos = end
        magic, width, height, maxval = fields
        check(magic == b"P6" and maxval == b"255", f"{path}: not an 8-bit P6 PPM")
        self.width, self.height = int(width), int(height)
        self.pixels = data[pos + 1 :]  # one whitespace byte ends the header
        check(len(self.pixels) == self.width * self.height * 3, f"{path}: wrong size")

    def pixel(self, x, y):
        i = (y * self.width + x) * 3
        return tuple(self.pixels[i : i + 3])

    def canvas_pixel(self, x, y):
        """The colour of canvas pixel (x, y): the top-left of its screen block."""
        return self.pixel(x * SCALE, y * SCALE)

    def canvas_size(self):
        return self.width // SCALE, self.height // SCALE

    def canvas_points(self, colour):
        """Canvas pixels whose block starts with the given colour."""
        w, h = self.canvas_size()
        return [(x, y) for y in range(h) for x in range(w) if self.canvas_pixel(x, y) == colour]

    def uneven_block_rows(self):
        """Block rows (4 screen pixels side by side) that are not one colour."""
        bad = []
        for y in range(self.height):
            row = y * self.width * 3
            for bx in range(0, self.width, SCALE):
                start = row + bx * 3
                first = self.pixels[start : start + 3]
                if self.pixels[start : start + 3 * SCALE] != first * SCALE:
                    bad.append((bx, y))
        return bad

    def torn_lines(self):
        """Screen lines inside blocks where a pixel differs from the one above."""
        lines = {}
        stride = self.width * 3
        for y in range(self.height):
            if y % SCALE == 0:
                continue
            above = self.pixels[(y - 1) * stride : y * stride]
            here = self.pixels[y * stride : (y + 1) * stride]
            if above != here:
                lines[y] = sum(
                    1
                    for bx in range(0, self.width, SCALE)
                    if above[bx * 3 : bx * 3 + 3] != here[bx * 3 : bx * 3 + 3]
                )
        return lines


def check_centred_text(shot, colour, text, top, first_column=0):
    """Checks that `text` stands in `colour` on the canvas line at `top`,
    centred on x 80, in the built-in 8x8 font: its pixels start on the line's
    top row (capitals and ascenders reach it), stay within its 8 rows, start
    `first_column` pixels into the first character's cell, end within the
    last one, and every character but a space has some."""
    left = 80 - 4 * len(text)
    right = left + 8 * len(text) - 1
    points = [(x, y) for x, y in shot.canvas_points(colour) if top <= y < top + 8]
    check(points, f"no {text!r} in {colour} at y {top}")
    xs = [x for x, _ in points]
    ys = [y for _, y in points]
    check(min(ys) == top, f"{text!r} starts at y {min(ys)}, expected {top}")
    check(min(xs) == left + first_column and max(xs) <= right,
          f"{text!r} spans x {min(xs)}..{max(xs)}, expected {left + first_column}..{right} at most")
    cells = {(x - left) // 8 for x in xs}
    missing = [i for i, c in enumerate(text) if c != " " and i not in cells]
    check(not missing, f"{text!r} at y {top}: nothing drawn in character cells {missing}")


def check_only_on_lines(shot, colour, tops, allowed=0):
    """No more than `allowed` pixels of `colour` outside the text lines at `tops`."""
    stray = [p for p in shot.canvas_points(colour) if not any(t <= p[1] < t + 8 for t in tops)]
    check(len(stray) <= allowed, f"{colour} pixels away from the lines at {tops}: {stray[:10]}")


class Game:
    """One run of the game on its own Xvfb, in its own temporary directory."""

    def __init__(self, binary, data_dir, save=None, display=True):
        self.binary = os.path.abspath(binary)
        self.data_dir = os.path.abspath(data_dir)
        self.save = save
        self.use_display = display
        self.workdir = None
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

    # --- start and stop ---------------------------------------------------

    def start(self):
        self.workdir = tempfile.mkdtemp(prefix="tovaquill-e2e-")
        atexit.register(self.close)
        for sub in ("wav", "xm"):
            shutil.copytree(os.path.join(self.data_dir, sub), os.path.join(self.workdir, sub))
        if self.save is not None:
            with open(os.path.join(self.workdir, "savedat.bin"), "w") as f:
                f.write(self.save)
        env = dict(os.environ)
        env.pop("DISPLAY", None)
        if self.use_display:
            self.display = self._start_xvfb()
            env["DISPLAY"] = self.display
        self.started_at = time.monotonic()
        self.proc = subprocess.Popen(
            [self.binary],
            cwd=self.workdir,
            env=env,
            stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            start_new_session=True,
            preexec_fn=_die_with_parent,
        )
        self._readers = [
            threading.Thread(target=self._read_stdout, daemon=True),
            threading.Thread(target=self._read_stderr, daemon=True),
        ]
        for t in self._readers:
            t.start()
        return self

    def _start_xvfb(self):
        read_end, write_end = os.pipe()
        try:
            self.xvfb = subprocess.Popen(
                ["Xvfb", "-displayfd", str(write_end)]
                + ["-screen", "0", "640x480x24", "-nolisten", "tcp"],
                pass_fds=(write_end,),
                stdin=subprocess.DEVNULL,
                stdout=subprocess.DEVNULL,
                stderr=subprocess.DEVNULL,
                start_new_session=True,
                preexec_fn=_die_with_parent,
            )
            os.close(write_end)
            write_end = None
            number = b""
            deadline = time.monotonic() + 30
            while not number.endswith(b"\n"):
                left = deadline - time.monotonic()
                check(left > 0, "Xvfb did not report its display number within 30 s")
                ready, _, _ = select.select([read_end], [], [], left)
                if ready:
                    chunk = os.read(read_end, 64)
                    check(chunk, "Xvfb ended before reporting its display number")
                    number += chunk
            return ":" + number.decode().strip()
        finally:
            os.close(read_end)
            if write_end is not None:
                os.close(write_end)

    def close(self):
        """Ends the game and Xvfb, then removes the working directory."""
        _end_group(self.proc)
        _end_group(self.xvfb)
        self.proc = self.xvfb = None
        for t in self._readers:
            t.join(timeout=2)
        workdir, self.workdir = self.workdir, None
        if workdir and os.path.isdir(workdir):
            if os.environ.get(KEEP_ENV):
                print(f"kept working directory {workdir}")
            else:
                shutil.rmtree(workdir, ignore_errors=True)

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
        return [line for line in self.stderr if not line.startswith("ALSA lib")]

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
        """The next trace line must be exactly `expected`; returns its time."""
        when, line = self.next_line(timeout)
        check(
            line == expected,
            f"expected trace line {expected!r}, got {line!r}; trace: {self.lines()}",
        )
        return when

    def no_new_line(self):
        with self._lock:
            return self.cursor == len(self.trace)

    # --- keys and screenshots ---------------------------------------------

    def _x(self, *args):
        env = dict(os.environ, DISPLAY=self.display)
        subprocess.run(args, env=env, check=True, stdin=subprocess.DEVNULL, timeout=30)

    def _settle(self):
        with self._lock:
            last = self.trace[-1][0] if self.trace else self.started_at
        time.sleep(max(0.0, last + SCREEN_SETTLE - time.monotonic()))

    def press(self, *keys):
        """Presses each X key name (space, Return, Up, Down, Escape, a ...) in turn."""
        self._settle()
        for k in keys:
            self._x("xdotool", "keydown", k, "sleep", str(KEY_HOLD), "keyup", k)
            time.sleep(KEY_GAP)

    def type_word(self, word):
        self.press(*word)

    def hold(self, key):
        self._x("xdotool", "keydown", key)

    def release(self, key):
        self._x("xdotool", "keyup", key)

    def screenshot(self, name=None):
        self._shots += 1
        path = os.path.join(self.workdir, name or f"shot{self._shots}.ppm")
        self._x("import", "-window", "root", "-depth", "8", "ppm:" + path)
        return Image(path)


def main(test, save=None, display=True):
    """Runs test(game) on a fresh game started from the command line's binary
    and data directory; exits 0 when it passes."""
    if len(sys.argv) != 3:
        sys.exit(f"usage: {sys.argv[0]} GAME_BINARY DATA_DIR")
    # Clean up on a plain kill too, not only on Ctrl-C.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit("terminated"))
    game = Game(sys.argv[1], sys.argv[2], save=save, display=display)
    name = os.path.basename(sys.argv[0])
    began = time.monotonic()
    try:
        game.start()
        test(game)
    except Exception:
        traceback.print_exc()
        print(f"trace: {game.lines()}")
        print(f"stderr: {game.errors()}")
        print(f"FAIL {name}")
        code = 1
    else:
        print(f"PASS {name} ({time.monotonic() - began:.1f} s)")
        code = 0
    finally:
        game.close()
    sys.exit(code)
