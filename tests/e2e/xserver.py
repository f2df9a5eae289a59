"""The game's own X display and what passes through it: a private Xvfb, the
process groups that end with everything they spawned, keys sent with
xdotool, and screenshots read straight from the X server.

Facts about this set-up that the tests rely on:

- Xvfb runs with no window manager, so the input focus stays PointerRoot and
  key events go to the window under the pointer. The game's full-screen mode
  is an override-redirect 640x480 window that covers the whole 640x480
  screen, so plain `xdotool keydown`/`keyup` (XTEST) reach it: no
  `windowfocus` or `search --sync` step is needed. Keys sent before the first
  trace line are lost, since the window does not exist yet; wait for it.
- The game samples Allegro's key state once per update (22 ms), so a key is
  held for 90 ms and keys are 50 ms apart; xdotool sleeps between keydown and
  keyup itself, so a busy machine cannot shorten the hold.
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

import ctypes
import os
import select
import signal
import subprocess
import time

from checks import check

SCALE = 4  # screen pixels per canvas pixel
SCREEN_W, SCREEN_H = 640, 480
KEY_HOLD = 0.09
KEY_GAP = 0.05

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



def xdotool(display, *args):
    env = dict(os.environ, DISPLAY=display)
    subprocess.run(["xdotool", *args], env=env, check=True, stdin=subprocess.DEVNULL, timeout=30)


def press_keys(display, *keys):
    """Presses each X key name (space, Return, Up, Down, Escape, a ...) in
    turn, all in one xdotool run: starting a process can take a second on a
    loaded machine."""
    args = []
    for k in keys:
        args += ["keydown", k, "sleep", str(KEY_HOLD), "keyup", k, "sleep", str(KEY_GAP)]
    if args:
        xdotool(display, *args)
