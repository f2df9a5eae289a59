"""What the screen shows, read from screenshots: the game's colours and texts,
canvas pixels of a colour, and checks that a text stands where it belongs."""

from checks import check
from xserver import Image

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

