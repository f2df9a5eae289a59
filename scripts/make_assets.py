#!/usr/bin/env python3
"""Writes the game's sound samples (data/wav/) and music modules (data/xm/).

The game loads these files at start-up and never plays them, so each is the
smallest thing its loader accepts: a short beep as 8-bit mono PCM WAV, and a
one-pattern XM module with one looped square-wave sample. Integer arithmetic
only, so every run writes the same bytes.

Usage: python3 scripts/make_assets.py [DATA_DIR]   (default: data/ beside scripts/)
"""

import os
import struct
import sys

RATE = 11025  # samples per second
SAMPLE_FILES = [  # file name, pitch in Hz
    ("blip.wav", 880),
    ("select.wav", 660),
    ("die.wav", 196),
    ("hitboss.wav", 247),
    ("lethalexplosion.wav", 131),
    ("nonlethalhit.wav", 294),
    ("target.wav", 523),
    ("bigbang.wav", 110),
    ("bigbang2.wav", 147),
    ("laser.wav", 1047),
    ("targeton.wav", 587),
]

MODULE_FILES = [  # file name, first note of its four-note tune (1 = C-0)
    ("VELKTONboss1.xm", 37),
    ("VELKTONboss2.xm", 39),
    ("VELKTONboss3.xm", 41),
    ("VELKTONboss4.xm", 42),
    ("VELKTONcalm.xm", 44),
    ("VELKTONfinishjingle.xm", 46),
    ("VELKTONlevel1.xm", 48),
    ("VELKTONlevel2.xm", 49),
    ("VELKTONlevel3.xm", 51),
    ("VELKTONlevel4.xm", 53),
    ("VELKTONlevel5.xm", 54),
    ("VELKTONselectstage.xm", 56),
    ("VELKTONstory.xm", 58),
    ("VELKTONtitle.xm", 60),
]


def beep(pitch, frames):
    """Unsigned 8-bit square wave that fades out linearly."""
    out = bytearray()
    for i in range(frames):
        high = (i * pitch * 2 // RATE) % 2
        amplitude = 100 * (frames - i) // frames
        out.append(128 + amplitude if high else 128 - amplitude)
    return bytes(out)


def wav(pitch):
    frames = RATE * 15 // 100 // 2 * 2  # 0.15 s, even so the data chunk needs no pad byte
    data = beep(pitch, frames)
    fmt = struct.pack("<HHIIHH", 1, 1, RATE, RATE, 1, 8)  # PCM, mono, 8-bit
    body = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt
    body += b"data" + struct.pack("<I", len(data)) + data
    return b"RIFF" + struct.pack("<I", len(body)) + body


def fixed(text, size):
    return text.encode("ascii")[:size].ljust(size, b"\0")


def xm(title, first_note):
    channels, rows = 2, 16
    header = fixed("Extended Module: ", 17) + fixed(title, 20) + b"\x1a"
    header += fixed("make_assets.py", 20) + struct.pack("<H", 0x0104)
    orders = bytes([0]).ljust(256, b"\0")
    # Song length 1, restart 0, channels, 1 pattern, 1 instrument, linear
    # frequencies, speed 6, 125 BPM.
    rest = struct.pack("<HHHHHHHH", 1, 0, channels, 1, 1, 1, 6, 125) + orders
    header += struct.pack("<I", 4 + len(rest)) + rest

    # Packed pattern: a note on channel 0 every fourth row, the rest empty.
    packed = bytearray()
    for row in range(rows):
        if row % 4 == 0:
            note = first_note + (0, 4, 7, 12)[row // 4]
            packed += bytes([0x80 | 0x01 | 0x02, note, 1])  # note and instrument follow
        else:
            packed.append(0x80)
        packed.append(0x80)  # channel 1 stays silent
    pattern = struct.pack("<IBHH", 9, 0, rows, len(packed)) + packed

    # One instrument with one sample, no envelopes.
    cycle = bytes([0x40] * 16 + [0xC0] * 16)  # signed 8-bit square, one period
    deltas, previous = bytearray(), 0
    for value in cycle:
        deltas.append((value - previous) & 0xFF)
        previous = value
    instrument = fixed("beep", 22) + struct.pack("<BH", 0, 1)
    instrument += struct.pack("<I", 40) + bytes(96)  # every note plays sample 0
    instrument += bytes(48 + 48)  # volume and panning envelope points
    instrument += bytes(8)  # point counts, sustain and loop points
    instrument += bytes(2 + 4)  # envelope types, vibrato
    instrument += struct.pack("<H", 0) + bytes(22)  # fadeout, reserved
    instrument = struct.pack("<I", 4 + len(instrument)) + instrument
    # Forward loop over the whole cycle, volume 48, centred, one octave up.
    sample = struct.pack("<IIIBbBBbB", len(cycle), 0, len(cycle), 48, 0, 1, 128, 12, 0)
    sample += fixed("square", 22)
    return header + pattern + instrument + sample + bytes(deltas)


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    data_dir = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "data")
    for name, pitch in SAMPLE_FILES:
        write(os.path.join(data_dir, "wav", name), wav(pitch))
    for name, note in MODULE_FILES:
        write(os.path.join(data_dir, "xm", name), xm(name[:-3], note))


if __name__ == "__main__":
    main()
