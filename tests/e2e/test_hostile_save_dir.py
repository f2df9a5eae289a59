"""savedat.bin is a directory, with files of its own inside. The game starts
with no teams, plays a whole visit of a new team, says on standard error what
is wrong, and loses nothing: the directory and what it holds stay on the disk."""

import os

import robust
from robust import check

INSIDE = b"0,2,0,17,\nsomebody's notes\n"


def prepare(rig):
    rig.copy_assets()
    os.mkdir(rig.path(robust.SAVE))
    with open(rig.path(robust.SAVE, "teams.txt"), "wb") as f:
        f.write(INSIDE)


def directories_holding_the_files(rig):
    found = []
    for root, _, files in os.walk(rig.workdir):
        if "teams.txt" in files and robust.read_bytes(os.path.join(root, "teams.txt")) == INSIDE:
            found.append(os.path.relpath(root, rig.workdir))
    return found


def test(rig):
    rig.launch()
    loading = robust.expect_start(rig)
    check(not loading, f"teams loaded from a directory: {loading}")
    robust.new_team_visit(rig)
    errors = rig.errors()
    print("standard error:", *errors, sep="\n  ")
    check(any(robust.SAVE in e and "directory" in e.lower() for e in errors),
          "nothing on standard error says that savedat.bin is a directory")
    kept = directories_holding_the_files(rig)
    print(f"the directory's files are now in {kept}")
    check(kept, "the directory's files are gone")
    save = rig.path(robust.SAVE)
    if os.path.isfile(save):  # moved aside: the new team went to a new file
        check(robust.parse_save(robust.read_bytes(save)) == [(0, 0, 0, 17)],
              "the new team is not in the new save file")
    robust.end_running(rig)


robust.main(test, prepare)
