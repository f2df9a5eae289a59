"""A working directory that the game may read but not write, as a user
without privileges: the game loads its teams, plays a whole visit of a new
team, says once on standard error that it cannot save, and leaves the
directory exactly as it was."""

import os
import shutil

import robust
from robust import check

NOBODY = (65534, 65534)
SAVED = b"0,0,0,0,\n0,1,0,12,\n0,2,0,-1,\n"


def listing(root):
    """Every entry under `root` with its type, mode and, for files, bytes."""
    entries = {}
    for dirpath, dirs, files in os.walk(root):
        for name in dirs + files:
            path = os.path.join(dirpath, name)
            st = os.lstat(path)
            data = robust.read_bytes(path) if os.path.isfile(path) else None
            entries[os.path.relpath(path, root)] = (st.st_mode, st.st_uid, data)
    return entries


def prepare(rig):
    if os.geteuid() != 0:
        raise robust.Skip("running the game as another user needs root")
    # The binary may sit where that user cannot reach (a clone under /root):
    # run a copy from a directory anybody can read.
    bindir = rig.path("bin")
    os.mkdir(bindir)
    shutil.copy2(rig.binary, os.path.join(bindir, "tovaquill"))
    os.chmod(bindir, 0o755)
    rig.binary = os.path.join(bindir, "tovaquill")
    play = rig.path("play")
    os.mkdir(play)
    for sub in ("wav", "xm"):
        shutil.copytree(os.path.join(rig.data_dir, sub), os.path.join(play, sub))
    with open(os.path.join(play, robust.SAVE), "wb") as f:
        f.write(SAVED)
    for dirpath, dirs, files in os.walk(play):
        os.chmod(dirpath, 0o555)
        for name in files:
            os.chmod(os.path.join(dirpath, name), 0o444)
    os.chmod(rig.workdir, 0o755)  # mkdtemp made it 0700
    rig.play = rig.rundir = play
    rig.cleanups.append(lambda: [os.chmod(d, 0o755) for d, _, _ in os.walk(play)])
    rig.user = NOBODY


def test(rig):
    before = listing(rig.play)
    rig.launch()
    loading = robust.expect_start(rig)
    with open(f"/proc/{rig.pid()}/status") as f:
        uids = [line.split()[1:] for line in f if line.startswith("Uid:")][0]
    check(uids == [str(NOBODY[0])] * 4, f"the game runs with user ids {uids}")
    check(loading == ["loading line angle", "loading line ant", "loading line apple"],
          f"the saved teams did not load: {loading}")
    robust.unsaved_team_visit(rig, "permission denied")
    check(listing(rig.play) == before, "the read-only directory changed")
    robust.end_running(rig)


robust.main(test, prepare)
