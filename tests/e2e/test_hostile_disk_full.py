"""A full disk: the working directory is a small tmpfs with no room left.
The game starts, loads its teams, plays a whole visit of a new team, says once
on standard error that it cannot save, and leaves the save file as it was,
with no temporary file behind; once there is room again, the next save point
writes the new team."""

import os
import subprocess

import robust
from robust import check

SAVED = b"0,0,0,0,\n0,1,0,12,\n0,2,0,-1,\n"
SIZE = "512k"


def prepare(rig):
    if os.geteuid() != 0:
        raise robust.Skip("mounting a tmpfs needs root")
    mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={SIZE},mode=0755",
                              "tovaquill-full", rig.workdir], capture_output=True, text=True)
    if mounted.returncode != 0:
        raise robust.Skip(f"cannot mount a tmpfs: {mounted.stderr.strip()}")
    rig.cleanups.append(lambda: subprocess.run(["umount", "-l", rig.workdir]))
    rig.copy_assets()
    with open(rig.path(robust.SAVE), "wb") as f:
        f.write(SAVED)
    # Fill every block that is left.
    fd = os.open(rig.path("filler"), os.O_WRONLY | os.O_CREAT, 0o644)
    try:
        while os.write(fd, b"\0" * 512) > 0:
            pass
    except OSError:
        pass
    os.close(fd)
    st = os.statvfs(rig.workdir)
    print(f"{st.f_bavail * st.f_frsize} bytes free")
    check(st.f_bavail == 0, "the disk is not full")


def test(rig):
    rig.launch()
    loading = robust.expect_start(rig)
    check(loading == ["loading line angle", "loading line ant", "loading line apple"],
          f"the saved teams did not load: {loading}")
    robust.unsaved_team_visit(rig, "no space")
    check(robust.read_bytes(rig.path(robust.SAVE)) == SAVED, "the save file changed")
    leftovers = sorted(set(os.listdir(rig.workdir)) - {"wav", "xm", "filler", robust.SAVE})
    check(not leftovers, f"files left behind: {leftovers}")

    # Room again: the next screen's save writes the team kept in memory.
    os.unlink(rig.path("filler"))
    rig.open_menu()
    expected = [(0, 0, 0, 0), (0, 1, 0, 12), (0, 2, 0, -1), (0, 3, 0, 17)]
    teams = robust.wait_for_save(rig, lambda teams: teams == expected, timeout=2)
    check(teams == expected, f"the new team did not reach the file once there was room: {teams}")
    robust.end_running(rig)


robust.main(test, prepare)
