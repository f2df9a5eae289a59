"""Asset files that are garbage: random bytes, empty files, truncated copies of
the real files, directories and named pipes where the files should be. The
game starts, plays a whole visit of a new team, says on standard error which
files it could not use, and leaves every one of them as it was."""

import hashlib
import os
import random
import stat

import robust
from robust import check

SEED = 20240517
KINDS = ["random", "empty", "truncated", "directory", "fifo"]


def prepare(rig):
    rng = random.Random(SEED)
    print(f"seed {SEED}")
    rig.copy_assets()
    rig.spoiled = {}
    files = sorted(os.path.join(sub, name) for sub in ("wav", "xm")
                   for name in os.listdir(rig.path(sub)))
    for i, name in enumerate(files):
        kind = KINDS[i % len(KINDS)]
        path = rig.path(name)
        real = open(path, "rb").read()
        os.unlink(path)
        if kind == "random":
            data = bytes(rng.getrandbits(8) for _ in range(rng.randrange(1, 5000)))
            # Some of them start like the real thing.
            if rng.random() < 0.5:
                data = real[:rng.randrange(4, 64)] + data
        elif kind == "truncated":
            data = real[:rng.randrange(1, len(real))]
        elif kind == "empty":
            data = b""
        if kind == "directory":
            os.mkdir(path)
            with open(os.path.join(path, "inside"), "wb") as f:
                f.write(real)  # something to lose, if the game were careless
        elif kind == "fifo":
            os.mkfifo(path)
        else:
            with open(path, "wb") as f:
                f.write(data)
        rig.spoiled[name] = (kind, snapshot(path))
        print(f"{name}: {kind}")


def snapshot(path):
    st = os.lstat(path)
    if stat.S_ISDIR(st.st_mode):
        inner = os.path.join(path, "inside")
        return ("dir", hashlib.sha256(open(inner, "rb").read()).hexdigest())
    if stat.S_ISFIFO(st.st_mode):
        return ("fifo",)
    return ("file", hashlib.sha256(open(path, "rb").read()).hexdigest())


def test(rig):
    rig.launch()
    loading = robust.expect_start(rig, timeout=20)
    check(not loading, f"teams loaded from nowhere: {loading}")
    robust.new_team_visit(rig)
    errors = rig.errors()
    print("standard error:", *errors, sep="\n  ")
    for name, (kind, before) in rig.spoiled.items():
        check(snapshot(rig.path(name)) == before, f"{name} ({kind}) was changed")
        said = [e for e in errors if f" {name} (" in e]
        # A truncated copy may still be a whole sample or module.
        check(said or kind == "truncated", f"nothing on standard error about {name} ({kind})")
    check(robust.parse_save(robust.read_bytes(rig.path(robust.SAVE))) == [(0, 0, 0, 17)],
          "the new team was not saved")
    robust.end_running(rig)


robust.main(test, prepare)
