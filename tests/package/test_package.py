"""Builds the Debian package from this build tree, checks its contents and
dependencies, then runs the game as installed from it: the game makes its
per-user data directory, keeps its teams there across restarts, and the
operator's report reads them.

Called as: test_package.py BUILD_DIR DATA_DIR
"""

import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "e2e"))
import harness  # noqa: E402

EXPECTED_FILES = [
    "./usr/games/tovaquill",
    "./usr/games/tovaquill-teams",
    "./usr/share/applications/tovaquill.desktop",
    "./usr/share/icons/hicolor/48x48/apps/tovaquill.png",
    "./usr/share/man/man6/tovaquill.6.gz",
    "./usr/share/man/man6/tovaquill-teams.6.gz",
    "./usr/share/games/tovaquill/wav/blip.wav",
    "./usr/share/games/tovaquill/xm/VELKTONtitle.xm",
    "./usr/lib/systemd/user/tovaquill.service",
]


def run(*args, **kw):
    return subprocess.run(args, check=True, capture_output=True, text=True, **kw).stdout


def build_package(build_dir, out_dir):
    run("cpack", "-G", "DEB", "-B", out_dir, "--config",
        os.path.join(build_dir, "CPackConfig.cmake"))
    debs = [f for f in os.listdir(out_dir) if f.startswith("tovaquill_") and f.endswith(".deb")]
    harness.check(len(debs) == 1, f"one package expected, found {debs}")
    return os.path.join(out_dir, debs[0])


def check_package(deb):
    files = [line.split()[-1] for line in run("dpkg-deb", "-c", deb).splitlines()]
    for f in EXPECTED_FILES:
        harness.check(f in files, f"{f} missing from the package")
    harness.check(not any(f.startswith("./usr/bin/") for f in files), "programs belong in /usr/games")
    depends = run("dpkg-deb", "-f", deb, "Depends")
    for lib in ("liballegro4.4", "libdumb1", "libsystemd0"):
        harness.check(lib in depends, f"Depends lacks {lib}: {depends}")
    harness.check(run("dpkg-deb", "-f", deb, "Section").strip() == "games", "Section is not games")


def play_installed(root, data_dir, home):
    game_bin = os.path.join(root, "usr", "games", "tovaquill")
    user_dir = os.path.join(home, "data", "tovaquill")
    env = {"XDG_DATA_HOME": os.path.join(home, "data"), "HOME": home}
    game = harness.Game(game_bin, data_dir, env=env)
    try:
        game.start()
        game.expect_next("GS_INTRO_GAMENAME,0", timeout=10)
        for sub, name in (("wav", "blip.wav"), ("xm", "VELKTONtitle.xm")):
            harness.check(os.path.isfile(os.path.join(user_dir, sub, name)),
                          f"{sub}/{name} was not copied into {user_dir}")
        game.new_game(relationship=0)  # FAMILY
        game.wait_for_line("GS_GAME_LEVELX,0", timeout=10)
        save = os.path.join(user_dir, "savedat.bin")
        with open(save) as f:
            harness.check(f.read() == "0,0,0,17,\n", "the new team is not in the user's save file")
        harness.check(not os.path.exists(os.path.join(game.workdir, "savedat.bin")),
                      "the installed game saved in the directory it was started from")
        game.restart()
        game.wait_for_line("GS_INTRO_GAMENAME,0", timeout=10)
        harness.check("loading line angle" in game.lines(), "the team was not loaded again")
    finally:
        game.close()
    report = run(os.path.join(root, "usr", "games", "tovaquill-teams"), save)
    harness.check("angle" in report and "FAMILY" in report, f"report lacks the team:\n{report}")


def main():
    build_dir, data_dir = sys.argv[1], sys.argv[2]
    work = tempfile.mkdtemp(prefix="tovaquill-package-")
    try:
        deb = build_package(build_dir, work)
        check_package(deb)
        root = os.path.join(work, "root")
        run("dpkg-deb", "-x", deb, root)
        with open(os.path.join(root, "usr/share/applications/tovaquill.desktop")) as f:
            entry = f.read().splitlines()
        for line in ("Exec=tovaquill", "Icon=tovaquill", "Type=Application"):
            harness.check(line in entry, f"desktop entry lacks {line}")
        with open(os.path.join(root, "usr/lib/systemd/user/tovaquill.service")) as f:
            harness.check("ExecStart=/usr/games/tovaquill" in f.read().splitlines(),
                          "the packaged unit does not start /usr/games/tovaquill")
        home = os.path.join(work, "home")
        os.makedirs(home)
        play_installed(root, data_dir, home)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("PASS test_package.py")


if __name__ == "__main__":
    main()
