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
screenshots taken in it. `main_with_teams` does the same for kiosks that
share the teams of a throwaway PostgreSQL cluster, which it removes after
them.

Whole visits: `open_menu`, `new_game` and `log_in` lead from the attract
screens through the menus (`choose`) to a new team or to the code-name
prompt (`enter_text`); `answer` gives the confirmation's answers;
`expect_screens` checks that the next trace lines are exactly the given ones
and times each screen with a limit by its lines' arrival (TIMED_UPDATES at
RATE updates per second, within TIMING_TOLERANCE, the one allowance of every
wall-clock check); `wait_until` takes screenshots until a picture shows and
`wait_past` lets a time measured from a trace line pass; `check_save` compares
savedat.bin with what it must hold; `restart` starts the game again in the
same working directory, with the save file the last run left.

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
- On a loaded machine (load 10 on two cores) the game can be starved for
  longer than SCREEN_SETTLE or a whole key press, and starting xdotool takes
  a second or more. So `choose`, `enter_text` and `answer` wait until the
  screen they are for is drawn (its enter hook has run by then) and check
  that each key's effect shows; they and `escape` press again a key that
  was not seen, saying so on standard output.
- Escape held on the title screen ends it at every update, so one press of
  Escape writes a few title lines; `open_menu` takes all of them.
- Screenshots are read straight from the X server (XScreen): ImageMagick's
  `import` took 0.25 s on an idle machine and over 2 s on a loaded one,
  longer than the 0.69 s (31 updates) for which the confirmation shows both
  answers. The end-of-game screen never clears, and each of its hundreds of
  frames a second scatters 200 pixels, so what it keeps of the confirmation
  is mostly covered within a second.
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
SCREEN_W, SCREEN_H = 640, 480
KEY_HOLD = 0.09
KEY_GAP = 0.05
KEEP_ENV = "TOVAQUILL_E2E_KEEP"
# A screen's trace line comes before its enter hook; a menu's enter hook treats
# keys already down as old, so a key pressed in that gap would be lost.
SCREEN_SETTLE = 0.3

RATE = 45  # updates per second
# Updates that each screen with a limit runs: a limit of 120 ends in the 121st.
TIMED_UPDATES = {
    "GS_INTRO_GAMENAME": 121,
    "GS_INTRO_SCORES": 121,
    "GS_TITLE_WELCOME": 121,
    "GS_CONTINUE_NAMENOTFOUND": 121,
    "GS_CONTINUE_WELCOMEBACK": 121,
    "GS_GAME_LEVELX": 121,
    "GS_GAME_DESCRIPTION": 301,
    "GS_GAME_LOGBACKIN": 121,
    "GS_GAME_GAMEOVER": 121,
    "GS_GAME_SUCCESS": 121,
    "GS_GAME_GAMEOVER_SUCCESS": 301,
    "GS_GAME_GOODLUCK": 121,
    "GS_CONTINUE_TEAMSUNREACHABLE": 301,
}
# Every wall-clock check (a screen's updates, the update rate, an idle limit)
# allows this many seconds either way: room for a trace line or a screenshot
# held up on a busy two-core machine running the suite with -j2 (at load 8 the
# screens kept their lengths within 0.02 s), while 45 updates per second
# instead of 50 moves a 121-update screen by 0.27 s and eight attract screens
# in a row by 2.2 s.
TIMING_TOLERANCE = 0.25
INTRO_LINE = re.compile(r"GS_INTRO_(GAMENAME|SCORES),[01]")
# The screens' texts that the helpers look for; a test of a tasks file with
# texts of its own puts those here.
PROMPT = "enter codeword:"
MENU_TITLES = {
    "GS_TITLE_NEWGAMEMENU": "TOVAQUILL GAME",
    "GS_TITLE_PLAYERNUMSELECT": "NUMBER OF PLAYERS",
    "GS_TITLE_RELATIONSHIPSELECT": "SELECT RELATIONSHIP",
}
# The game's colours as the screen shows them.
BLACK = (0, 0, 0)
DARK_BLUE = (0, 0, 100)
GREY = (100, 100, 100)
LIGHT_GREY = (200, 200, 200)
PALE_YELLOW = (255, 255, 100)
WHITE = (255, 255, 255)
GREEN = (100, 255, 100)
RED = (255, 100, 100)
# The confirmation's answer keys: the colour their label turns, its line, and
# the player's side of the canvas.
ANSWER_LABELS = {
    "a": (GREEN, 96, (0, 80)),
    "z": (RED, 106, (0, 80)),
    "j": (GREEN, 96, (80, 160)),
    "m": (RED, 106, (80, 160)),
}
# How long a key's effect may take to show before the key is pressed again.
KEY_SEEN_WITHIN = 1.5
# A task announced, described and handed over, back to the title.
TASK_VISIT = [
    "GS_GAME_LEVELX,0",
    "GS_GAME_DESCRIPTION,0",
    "GS_GAME_LOGBACKIN,0",
    "GS_GAME_GOODLUCK,0",
    "GS_INTRO_GAMENAME,0",
]


class TestFailure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise TestFailure(message)


def die_with_parent():
    # Runs in the child between fork and exec: if the test process is killed
    # outright (CTest's timeout sends SIGKILL), the kernel ends the child too.
    # Only the temporary directory is left behind then.
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGKILL)


def end_group(proc, grace=2.0):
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


def start_xvfb():
    """A private X server of the game's screen size: (process, display name).
    It picks a free display number itself and reports it (-displayfd)."""
    read_end, write_end = os.pipe()
    try:
        proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end)]
            + ["-screen", "0", f"{SCREEN_W}x{SCREEN_H}x24", "-nolisten", "tcp"],
            pass_fds=(write_end,),
            stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL,
            start_new_session=True,
            preexec_fn=die_with_parent,
        )
        os.close(write_end)
        write_end = None
        number = b""
        deadline = time.monotonic() + 30
        try:
            while not number.endswith(b"\n"):
                left = deadline - time.monotonic()
                check(left > 0, "Xvfb did not report its display number within 30 s")
                ready, _, _ = select.select([read_end], [], [], left)
                if ready:
                    chunk = os.read(read_end, 64)
                    check(chunk, "Xvfb ended before reporting its display number")
                    number += chunk
        except BaseException:
            end_group(proc)
            raise
        return proc, ":" + number.decode().strip()
    finally:
        os.close(read_end)
        if write_end is not None:
            os.close(write_end)


# _ONE_OF[v] translates byte v to 1 and every other byte to 0.
_ONE_OF = [bytes(1 if i == v else 0 for i in range(256)) for v in range(256)]


class Image:
    """An 8-bit RGB picture held in memory, read from a binary PPM (P6) or
    taken from the screen."""

    @classmethod
    def from_pixels(cls, width, height, pixels):
        image = cls.__new__(cls)
        image.width, image.height, image.pixels = width, height, bytes(pixels)
        image._channels = None
        return image

    def save(self, path):
        with open(path, "wb") as f:
            f.write(b"P6\n%d %d\n255\n" % (self.width, self.height) + self.pixels)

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
        self._channels = None

    def pixel(self, x, y):
        i = (y * self.width + x) * 3
        return tuple(self.pixels[i : i + 3])

    def canvas_pixel(self, x, y):
        """The colour of canvas pixel (x, y): the top-left of its screen block."""
        return self.pixel(x * SCALE, y * SCALE)

    def canvas_size(self):
        return self.width // SCALE, self.height // SCALE

    def canvas_points(self, colour):
        """Canvas pixels whose block starts with the given colour, row by row.
        Done with byte operations, as tests poll the screen with it while the
        game runs."""
        w, h = self.canvas_size()
        if self._channels is None:  # red, green, blue of each block's top-left
            stride = self.width * 3
            rows = [self.pixels[y * SCALE * stride : (y * SCALE + 1) * stride] for y in range(h)]
            self._channels = [b"".join(row[c :: SCALE * 3] for row in rows) for c in range(3)]
        mask = -1
        for channel, value in zip(self._channels, colour):
            mask &= int.from_bytes(channel.translate(_ONE_OF[value]), "big")
        hits = mask.to_bytes(w * h, "big")
        points = []
        i = hits.find(1)
        while i != -1:
            points.append((i % w, i // w))
            i = hits.find(1, i + 1)
        return points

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


class _XImage(ctypes.Structure):
    """The leading members of Xlib's XImage, as far as they are read here."""

    _fields_ = [
        ("width", ctypes.c_int),
        ("height", ctypes.c_int),
        ("xoffset", ctypes.c_int),
        ("format", ctypes.c_int),
        ("data", ctypes.c_void_p),
        ("byte_order", ctypes.c_int),
        ("bitmap_unit", ctypes.c_int),
        ("bitmap_bit_order", ctypes.c_int),
        ("bitmap_pad", ctypes.c_int),
        ("depth", ctypes.c_int),
        ("bytes_per_line", ctypes.c_int),
        ("bits_per_pixel", ctypes.c_int),
        ("red_mask", ctypes.c_ulong),
        ("green_mask", ctypes.c_ulong),
        ("blue_mask", ctypes.c_ulong),
    ]


class XScreen:
    """Reads the root window of an X display straight through Xlib. Starting
    ImageMagick's `import` takes a quarter of a second on an idle machine and
    seconds on a loaded one, too slow for a screen that shows for 0.69 s; a
    request on an open connection takes a few hundredths."""

    Z_PIXMAP = 2
    ALL_PLANES = ctypes.c_ulong(-1).value

    def __init__(self, display):
        x = ctypes.CDLL("libX11.so.6")
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XDefaultRootWindow.restype = ctypes.c_ulong
        x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x.XGetImage.restype = ctypes.POINTER(_XImage)
        x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        x.XDestroyImage.argtypes = [ctypes.POINTER(_XImage)]
        x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.x = x
        self.connection = x.XOpenDisplay(display.encode())
        check(self.connection, f"cannot open X display {display}")
        self.root = x.XDefaultRootWindow(self.connection)

    def grab(self, width=SCREEN_W, height=SCREEN_H):
        found = self.x.XGetImage(self.connection, self.root, 0, 0, width, height,
                                 self.ALL_PLANES, self.Z_PIXMAP)
        check(found, "XGetImage returned nothing")
        try:
            image = found.contents
            # 24-bit TrueColor as Xvfb is started here: B, G, R, unused per pixel.
            check(image.bits_per_pixel == 32 and image.byte_order == 0
                  and (image.red_mask, image.green_mask, image.blue_mask)
                  == (0xFF0000, 0xFF00, 0xFF),
                  f"unexpected pixel format: {image.bits_per_pixel} bits per pixel")
            stride = image.bytes_per_line
            raw = ctypes.string_at(image.data, stride * height)
        finally:
            self.x.XDestroyImage(found)
        if stride != width * 4:
            raw = b"".join(raw[y * stride : y * stride + width * 4] for y in range(height))
        rgb = bytearray(width * height * 3)
        rgb[0::3] = raw[2::4]
        rgb[1::3] = raw[1::4]
        rgb[2::3] = raw[0::4]
        return Image.from_pixels(width, height, rgb)

    def close(self):
        if self.connection:
            self.x.XCloseDisplay(self.connection)
            self.connection = None


def points_of(shots, colour):
    """Canvas pixels of `colour` in one screenshot, or in any of a list of
    screenshots of the same picture. The scattered pixels land on top of the
    texts in every frame, and a text whose top row or first column is a
    single pixel (a "t", an "a") loses it in one frame in a hundred; a few
    frames seldom all lose the same."""
    if isinstance(shots, Image):
        shots = [shots]
    return sorted({p for shot in shots for p in shot.canvas_points(colour)})


def _line_points(shot, colour, top, between=(0, 160)):
    return [
        (x, y)
        for x, y in shot.canvas_points(colour)
        if top <= y < top + 8 and between[0] <= x < between[1]
    ]


def _spans_centred(points, length):
    """Whether points could be a text of `length` characters centred on x 80:
    they start in its first character cell and end in its last."""
    if not points:
        return False
    left = 80 - 4 * length
    right = left + 8 * length - 1
    xs = [x for x, _ in points]
    return left <= min(xs) < left + 8 and right - 8 < max(xs) <= right


def menu_shows(shot, title, selected):
    """The menu titled `title` with option `selected` highlighted."""
    top = 50 + 15 * selected
    highlight = shot.canvas_points(PALE_YELLOW)
    return (_spans_centred(_line_points(shot, GREY, 20), len(title))
            and bool(highlight) and all(top <= y < top + 8 for _, y in highlight))


def entry_shows(shot, text):
    """The code-name prompt with `text` typed (its letters may differ)."""
    return (_spans_centred(_line_points(shot, WHITE, 40), len(PROMPT))
            and _spans_centred(_line_points(shot, WHITE, 60), len(text) + 1))


def answer_shows(shot, key):
    """The confirmation with the label of answer key `key` lit."""
    colour, top, side = ANSWER_LABELS[key]
    return bool(_line_points(shot, colour, top, side))


def text_shows(shot, colour, text, top):
    """Some pixels of `colour` where `text` stands centred on the line at `top`."""
    return _spans_centred(_line_points(shot, colour, top), len(text))


def confirmation_shows(shot):
    """The confirmation with neither player's answer given."""
    return all(_line_points(shot, GREY, top, side) for _, top, side in ANSWER_LABELS.values())


def check_duration(what, seconds, expected, longest=None):
    """`seconds` must be `expected` (or lie between it and `longest`) within
    TIMING_TOLERANCE."""
    longest = expected if longest is None else longest
    wanted = f"{expected:.3f}" + (f"-{longest:.3f}" if longest != expected else "")
    print(f"{what}: {seconds:.3f} s (expected {wanted} s)")
    check(expected - TIMING_TOLERANCE <= seconds <= longest + TIMING_TOLERANCE,
          f"{what} lasted {seconds:.3f} s, expected {wanted} s +-{TIMING_TOLERANCE} s")


def check_centred_text(shot, colour, text, top, first_column=0):
    """Checks that `text` stands in `colour` on the canvas line at `top`,
    centred on x 80, in the built-in 8x8 font (see check_text; `shot` may be
    a list, see points_of)."""
    check_text(shot, colour, text, 80 - 4 * len(text), top, first_column)


def check_text(shot, colour, text, left, top, first_column=0, between=(0, 160)):
    """Checks that `text` stands in `colour` on the canvas line at `top` from
    x `left`, in the built-in 8x8 font: its pixels start on the line's top
    row (capitals and ascenders reach it), stay within its 8 rows, start
    `first_column` pixels into the first character's cell (None: anywhere in
    it), end within the last one, and every character but a space has some.
    Only the pixels with x in `between` are looked at, for lines shared with
    other texts. `shot` may be a list of screenshots (see points_of)."""
    right = left + 8 * len(text) - 1
    points = [
        (x, y)
        for x, y in points_of(shot, colour)
        if top <= y < top + 8 and between[0] <= x < between[1]
    ]
    check(points, f"no {text!r} in {colour} at y {top}")
    xs = [x for x, _ in points]
    ys = [y for _, y in points]
    check(min(ys) == top, f"{text!r} starts at y {min(ys)}, expected {top}")
    if first_column is None:  # a glyph whose first column is not known
        starts = left <= min(xs) < left + 8
        expected = f"within {left}..{right}"
    else:
        starts = min(xs) == left + first_column
        expected = f"{left + first_column}..{right} at most"
    check(starts and max(xs) <= right,
          f"{text!r} spans x {min(xs)}..{max(xs)}, expected {expected}")
    cells = {(x - left) // 8 for x in xs}
    missing = [i for i, c in enumerate(text) if c != " " and i not in cells]
    check(not missing, f"{text!r} at y {top}: nothing drawn in character cells {missing}")


def check_only_on_lines(shot, colour, tops, allowed=0):
    """No more than `allowed` pixels of `colour` outside the text lines at `tops`."""
    stray = [p for p in points_of(shot, colour) if not any(t <= p[1] < t + 8 for t in tops)]
    check(len(stray) <= allowed, f"{colour} pixels away from the lines at {tops}: {stray[:10]}")


def check_welcome(game, name):
    """The welcome of a new team called `name`, read from screenshots taken
    while it shows."""
    game.wait_drawn(lambda shot: text_shows(shot, PALE_YELLOW, name, 50), "the welcome")
    shots = game.screenshots(f"welcome-{name}")
    check(game.no_new_line(), "the welcome ended before its screenshots")
    check_centred_text(shots, GREY, "Welcome", 30)
    check_centred_text(shots, PALE_YELLOW, name, 50)
    check_centred_text(shots, GREY, "to", 70)
    check_centred_text(shots, GREY, "Tovaquill Game", 90)
    check_only_on_lines(shots, PALE_YELLOW, [50])
    check_only_on_lines(shots, GREY, [30, 70, 90], allowed=2)


class Game:
    """One run of the game on its own Xvfb, in its own temporary directory."""

    def __init__(self, binary, data_dir, save=None, display=True, env=None):
        self.binary = os.path.abspath(binary)
        self.data_dir = os.path.abspath(data_dir)
        self.save = save
        self.use_display = display
        self.env = dict(env or {})  # added to the game's environment; None removes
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
        self._xscreen = None  # opened by the first screenshot
        self.earlier_runs = []  # the traces of runs ended by restart()

    # --- start and stop ---------------------------------------------------

    def start(self):
        self.workdir = tempfile.mkdtemp(prefix="tovaquill-e2e-")
        atexit.register(self.close)
        for sub in ("wav", "xm"):
            shutil.copytree(os.path.join(self.data_dir, sub), os.path.join(self.workdir, sub))
        if self.save is not None:
            self.write_save(self.save)
        if self.use_display:
            self.display = self._start_xvfb()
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
        with self._lock:
            self.trace = []
            self.cursor = 0
        self.stderr = []
        self.exited = threading.Event()
        if env is not None:
            self.env = dict(env)
        if save is not None:
            self.write_save(save)
        self._start_game()
        return self

    def _start_game(self):
        env = dict(os.environ)
        env.pop("DISPLAY", None)
        for name, value in self.env.items():  # None: taken out
            if value is None:
                env.pop(name, None)
            else:
                env[name] = value
        if self.display:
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
            preexec_fn=die_with_parent,
        )
        self._readers = [
            threading.Thread(target=self._read_stdout, daemon=True),
            threading.Thread(target=self._read_stderr, daemon=True),
        ]
        for t in self._readers:
            t.start()

    def _start_xvfb(self):
        self.xvfb, display = start_xvfb()
        return display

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
        return [line for line in self.stderr if not line.startswith("ALSA lib")]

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
        if line.startswith("GS_CONTINUE_TEAMSWAITING,") and not expected.startswith(
                "GS_CONTINUE_TEAMSWAITING,"):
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
        title = MENU_TITLES[line.split(",")[0]]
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

    def _x(self, *args):
        env = dict(os.environ, DISPLAY=self.display)
        subprocess.run(args, env=env, check=True, stdin=subprocess.DEVNULL, timeout=30)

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
        args = []
        for k in keys:
            args += ["keydown", k, "sleep", str(KEY_HOLD), "keyup", k, "sleep", str(KEY_GAP)]
        if args:
            self._x("xdotool", *args)

    def type_word(self, word):
        self.press(*word)

    def hold(self, key):
        self._x("xdotool", "keydown", key)

    def release(self, key):
        self._x("xdotool", "keyup", key)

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


def report_tool(binary):
    """The operator's tool built beside the game `binary`."""
    return os.path.join(os.path.dirname(os.path.abspath(binary)), "tovaquill-teams")


def _arguments():
    """The game binary and data directory from the command line."""
    if len(sys.argv) != 3:
        sys.exit(f"usage: {sys.argv[0]} GAME_BINARY DATA_DIR")
    # Clean up on a plain kill too, not only on Ctrl-C.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit("terminated"))
    return sys.argv[1], sys.argv[2]


def _play(test, games, *more):
    """Starts `games`, runs test(*games, *more), prints PASS or FAIL with
    every game's traces, and ends the games; returns the exit status."""
    name = os.path.basename(sys.argv[0])
    began = time.monotonic()
    try:
        for game in games:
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
    binary, data_dir = _arguments()
    sys.exit(_play(test, [Game(binary, data_dir, save=save, display=display, env=env)]))


def main_with_teams(test, kiosks=1, teams=None, env=None):
    """Runs test(*games, cluster) on `kiosks` fresh games that share the
    database "teams" of a throwaway PostgreSQL cluster, which starts with the
    save-file text `teams` imported, with `env` added to each game's
    environment; exits 0 when it passes."""
    binary, data_dir = _arguments()
    sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
    from pgcluster import PgCluster

    code = 1
    try:
        with PgCluster() as cluster:
            uri = cluster.create_database("teams")
            if teams is not None:
                import_teams(report_tool(binary), uri, teams, cluster.dir)
            games = [Game(binary, data_dir, env={**(env or {}), "TOVAQUILL_TEAMS": uri})
                     for _ in range(kiosks)]
            code = _play(test, games, cluster)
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
