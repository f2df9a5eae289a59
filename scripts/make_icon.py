#!/usr/bin/env python3
"""Draws the game's menu icon: a pale-yellow heart on black, in the
game's own chunky pixels, with a sprinkle of coloured dots. Standard
library only; the same bytes every run."""
import struct
import sys
import zlib

ART = [
    "................",
    "................",
    "................",
    "...YYY....YYY...",
    "..YYYYY..YYYYY..",
    ".YYYYYYYYYYYYYY.",
    ".YYYYYYYYYYYYYY.",
    ".YYYYYYYYYYYYYY.",
    "..YYYYYYYYYYYY..",
    "...YYYYYYYYYY...",
    "....YYYYYYYY....",
    ".....YYYYYY.....",
    "......YYYY......",
    ".......YY.......",
    "................",
    "................",
]
DOTS = {(1, 13): (255, 100, 100), (14, 1): (100, 255, 100), (12, 14): (100, 160, 255),
        (14, 11): (200, 200, 200)}
COLOURS = {".": (0, 0, 0), "Y": (255, 255, 100)}


def png(width, height, rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))
    raw = b"".join(b"\x00" + bytes(row) for row in rows)
    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def icon(scale):
    rows = []
    for y, line in enumerate(ART):
        row = []
        for x, ch in enumerate(line):
            row.extend(DOTS.get((x, y), COLOURS[ch]) * scale)
        for _ in range(scale):
            rows.append(row)
    return png(16 * scale, 16 * scale, rows)


if __name__ == "__main__":
    out = sys.argv[1] if len(sys.argv) > 1 else "packaging"
    for scale in (2, 3, 4):
        size = 16 * scale
        with open(f"{out}/tovaquill-{size}.png", "wb") as f:
            f.write(icon(scale))
