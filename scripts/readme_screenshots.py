#!/usr/bin/env python3
"""Plays one visit of the real game under Xvfb with the end-to-end harness and
saves the README's screenshots as PNG files in docs/screenshots/.

    python3 scripts/readme_screenshots.py build/tovaquill data
"""
import os
import struct
import sys
import zlib

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
import harness  # noqa: E402

OUT = os.path.join(ROOT, "docs", "screenshots")
HALF = 2  # the PNGs are 320x240: each canvas pixel still shows as a 2x2 block


def save_png(shot, name):
    rows = []
    for y in range(0, shot.height, HALF):
        row = bytearray(b"\x00")
        start = y * shot.width * 3
        line = shot.pixels[start:start + shot.width * 3]
        for x in range(0, shot.width, HALF):
            row += line[x * 3:x * 3 + 3]
        rows.append(bytes(row))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    header = struct.pack(">IIBBBBB", shot.width // HALF, shot.height // HALF, 8, 2, 0, 0, 0)
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
                + chunk(b"IDAT", zlib.compress(b"".join(rows), 9)) + chunk(b"IEND", b""))


def visit(game):
    game.expect_next("GS_INTRO_GAMENAME,0", timeout=10)
    game.wait_drawn(lambda shot: harness.text_shows(shot, harness.GREY, "TOVAQUILL", 40),
                    "the title")
    save_png(game.screenshot(), "1-title.png")
    game.new_game(relationship=1)  # FRIENDS
    game.expect_next("GS_TITLE_WELCOME,0", timeout=5)
    game.wait_drawn(lambda shot: harness.text_shows(shot, harness.PALE_YELLOW, "angle", 50),
                    "the welcome")
    save_png(game.screenshot(), "2-welcome.png")
    shown = game.wait_for_line("GS_GAME_DESCRIPTION,0", timeout=10)[0]
    game.wait_past(shown, 41 / harness.RATE)  # the instruction shows from the 41st update
    save_png(game.screenshot(), "3-task.png")
    game.wait_for_line("GS_INTRO_GAMENAME,0", timeout=30)
    game.log_in("angle")
    game.wait_for_line("GS_GAME_CONFIRMATION,0", timeout=10)
    game.answer("a")
    save_png(game.screenshot(), "4-confirmation.png")


if __name__ == "__main__":
    os.makedirs(OUT, exist_ok=True)
    game = harness.Game(sys.argv[1], sys.argv[2])
    try:
        game.start()
        visit(game)
    finally:
        game.close()
    print(f"screenshots in {OUT}")
