"""savedat.bin holds megabytes of random bytes, NUL bytes among them, with one
huge line and a few good team lines. The game starts in reasonable time, plays
a whole visit of a new team, says on standard error what is wrong with the
file, and loses none of it: every byte it held is still on the disk in the
working directory."""

import os
import random

import robust
from robust import check

SEED = 4242
GOOD = [b"0,5,0,3,", b"0,6,0,-1,", b"0,7,1,20,"]


def random_file(rng):
    chunks = []
    for _ in range(3):
        chunks.append(rng.randbytes(rng.randrange(300_000, 700_000)))
        chunks.append(b"\n" + rng.choice(GOOD) + b"\n")
    huge = rng.randbytes(2_000_000).replace(b"\n", b"\0")  # one line of 2 MB
    chunks.insert(3, b"\n" + huge + b"\n")
    data = b"".join(chunks) + rng.randbytes(5000)  # no line end at the end
    check(data.count(b"\0") > 1000, "no NUL bytes in the file")
    return data


def prepare(rig):
    print(f"seed {SEED}")
    rig.copy_assets()
    rig.original = random_file(random.Random(SEED))
    with open(rig.path(robust.SAVE), "wb") as f:
        f.write(rig.original)
    lines = rig.original.count(b"\n") + 1
    print(f"{len(rig.original)} bytes, {lines} lines")


def original_kept(rig):
    """Where the original bytes are now: a file that holds them all, or the
    save file holding every original line, in order, before the new ones."""
    for root, _, files in os.walk(rig.workdir):
        for name in files:
            path = os.path.join(root, name)
            if os.path.getsize(path) >= len(rig.original):
                data = robust.read_bytes(path)
                if data == rig.original:
                    return f"{os.path.relpath(path, rig.workdir)} holds the file as it was"
                if data.startswith(rig.original + b"\n"):
                    return f"{os.path.relpath(path, rig.workdir)} holds every line as it was"
    return None


def test(rig):
    rig.launch()
    began = rig.started_at
    robust.expect_start(rig, timeout=60)
    started = rig.trace[rig.lines().index("GS_INTRO_GAMENAME,0")][0] - began
    print(f"first state line after {started:.2f} s")
    check(started < 20, f"starting took {started:.1f} s")
    robust.new_team_visit(rig)
    errors = rig.errors()
    print("standard error:", *errors, sep="\n  ")
    check(any(robust.SAVE in e for e in errors), "nothing on standard error about savedat.bin")
    kept = original_kept(rig)
    print(kept)
    check(kept, "the original bytes of savedat.bin are gone")
    robust.end_running(rig)
    # What the game left loads again, the new team last, and keeps nothing
    # more aside: it is now in the game's own form.
    saved = robust.read_bytes(rig.path(robust.SAVE))
    new_team = saved[saved.rstrip(b"\n").rfind(b"\n") + 1:]
    check(robust.TEAM_LINE.fullmatch(new_team.rstrip(b"\n")) and new_team.startswith(b"0,"),
          f"the last line of the save file is not the new team: {new_team[:60]!r}")
    kept_before = sorted(os.listdir(rig.workdir))
    rig.launch()
    loading = robust.expect_start(rig, timeout=60)
    lines = saved.count(b"\n")
    check(len(loading) == lines, f"{len(loading)} loading lines for {lines} lines")
    check(loading[-1] != "loading line <damaged>", "the new team loads damaged")
    robust.end_running(rig)
    check(sorted(os.listdir(rig.workdir)) == kept_before, "the second start kept another copy")


robust.main(test, prepare)
