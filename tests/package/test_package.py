"""Builds the Debian package from this build tree, checks its contents and
dependencies, holds it to lintian (no error, no warning), checks its
copyright file and that the project, the package, its changelog, both
programs and their manual pages name one version, then runs the game as
installed from it: the game makes its per-user data directory, keeps its
teams there across restarts, and the operator's report reads them.

Called as: test_package.py BUILD_DIR DATA_DIR
"""

import gzip
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "e2e"))
import harness  # noqa: E402

SOURCE_DIR = os.path.join(os.path.dirname(__file__), "..", "..")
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
    "./usr/share/doc/tovaquill/copyright",
    "./usr/share/doc/tovaquill/changelog.gz",
    "./usr/share/doc/tovaquill/examples/tovaquill-alerts.yml",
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


def lint(deb):
    # Without --fail-on lintian exits 0 on warnings; the output names them.
    done = subprocess.run(["lintian", "--fail-on", "error,warning", deb],
                          capture_output=True, text=True)
    complaints = [line for line in done.stdout.splitlines() if line[:2] in ("E:", "W:")]
    harness.check(done.returncode == 0 and not complaints,
                  f"lintian (status {done.returncode}):\n{done.stdout}{done.stderr}")


def paragraphs(text):
    """Deb822 paragraphs as dicts, continuation lines unindented and " ."
    lines made empty. A line of nothing but blanks ends a paragraph, as
    Debian's parsers may take it."""
    found = []
    for block in re.split(r"\n[ \t]*\n", text.strip("\n")):
        fields = {}
        for line in block.splitlines():
            if line.startswith(" "):
                harness.check(fields, f"a paragraph begins with a continuation line: {line!r}")
                fields[name] += "\n" + ("" if line == " ." else line[1:])
            else:
                name, value = line.split(":", 1)
                fields[name] = value.strip()
        found.append(fields)
    return found


def check_copyright(root):
    with open(os.path.join(root, "usr/share/doc/tovaquill/copyright")) as f:
        header, *rest = paragraphs(f.read())
    with open(os.path.join(SOURCE_DIR, "LICENSE")) as f:
        licence = f.read()
    holder = re.search(r"^Copyright \(c\) (.+)$", licence, re.M).group(1)
    terms = licence[licence.index("Permission is hereby granted"):].strip()
    harness.check(header.get("Format", "").endswith("/copyright-format/1.0/"),
                  f"the copyright file is not in the machine-readable format: {header}")
    files = [p for p in rest if "Files" in p]
    harness.check([(p["Files"], p["Copyright"], p["License"]) for p in files]
                  == [("*", holder, "Expat")], f"Files paragraphs: {files}")
    texts = [p["License"] for p in rest if "Files" not in p]
    harness.check(texts == ["Expat\n" + terms],
                  f"the copyright file's licence text is not LICENSE's:\n{texts}")


def check_versions(deb, root, build_dir):
    with open(os.path.join(build_dir, "CMakeCache.txt")) as f:
        project = re.search(r"^CMAKE_PROJECT_VERSION:STATIC=(.+)$", f.read(), re.M).group(1)
    with gzip.open(os.path.join(root, "usr/share/doc/tovaquill/changelog.gz"), "rt") as f:
        changelog = f.read()

    def latest(field):
        return run("dpkg-parsechangelog", "-l", "-", "-S", field, input=changelog).strip()

    env = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
    versions = {"package": run("dpkg-deb", "-f", deb, "Version").strip(),
                "changelog": latest("Version")}
    for program in ("tovaquill", "tovaquill-teams"):
        printed = run(os.path.join(root, "usr", "games", program), "--version", env=env)
        harness.check(printed.startswith(program + " "), f"{program} --version says {printed!r}")
        versions[program] = printed[len(program) + 1:].rstrip("\n")
        with gzip.open(os.path.join(root, f"usr/share/man/man6/{program}.6.gz"), "rt") as f:
            footer = re.match(r'\.TH \S+ 6 "[^"]*" "tovaquill ([^"]+)"', f.read())
        versions[f"{program}(6)"] = footer and footer.group(1)
    harness.check(set(versions.values()) == {project},
                  f"the project version is {project}, but {versions}")
    harness.check(latest("Source") == "tovaquill", "the changelog is not the package's")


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
        lint(deb)
        root = os.path.join(work, "root")
        run("dpkg-deb", "-x", deb, root)
        check_copyright(root)
        check_versions(deb, root, build_dir)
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
