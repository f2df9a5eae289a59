#!/usr/bin/env python3
"""The programs as installed (cmake --install into a temporary prefix) and
as built: tovaquill-teams reads the save file of the game beside it, --version
and --help answer without a display and without touching any file.

Usage: test_installed_cli.py BUILD_DIR
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
from tool_env import tool_environment  # noqa: E402

BUILD = None
SAVE_HERE = b"0,0,0,17,\n"  # angle: the working directory's file
SAVE_USER = b"0,2,0,1,\n"  # apple: the user's file


def project_version():
    with open(os.path.join(BUILD, "CMakeCache.txt")) as f:
        found = re.search(r"^CMAKE_PROJECT_VERSION:STATIC=(.+)$", f.read(), re.M)
    return found.group(1)


def tree(directory):
    return sorted(os.path.relpath(os.path.join(d, n), directory)
                  for d, dirs, files in os.walk(directory) for n in dirs + files)


class Installed(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="tovaquill-installed-")
        prefix = os.path.join(cls.work, "usr")
        subprocess.run(["cmake", "--install", BUILD, "--prefix", prefix], check=True,
                       capture_output=True)
        cls.installed = {name: os.path.join(prefix, "games", name)
                         for name in ("tovaquill", "tovaquill-teams")}
        cls.built = {name: os.path.join(BUILD, name) for name in ("tovaquill", "tovaquill-teams")}

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def setUp(self):
        self.dir = tempfile.mkdtemp(dir=self.work)
        self.home = os.path.join(self.dir, "home")
        self.here = os.path.join(self.dir, "here")
        os.makedirs(self.here)
        with open(os.path.join(self.here, "savedat.bin"), "wb") as f:
            f.write(SAVE_HERE)

    def user_save(self, data_home):
        directory = os.path.join(data_home, "tovaquill")
        os.makedirs(directory)
        with open(os.path.join(directory, "savedat.bin"), "wb") as f:
            f.write(SAVE_USER)

    def run_program(self, binary, *args, home=True, xdg=None):
        """Runs with no display, HOME at the temporary home (or none), and
        XDG_DATA_HOME as given (or none)."""
        env = tool_environment(drop=("HOME", "XDG_DATA_HOME"))
        if home:
            env["HOME"] = self.home
        if xdg:
            env["XDG_DATA_HOME"] = xdg
        return subprocess.run([binary, *args], cwd=self.here, env=env, capture_output=True,
                              stdin=subprocess.DEVNULL, timeout=20)

    def test_teams_default_file(self):
        # (case, installed tool?, where the user's file is, XDG_DATA_HOME with
        # "/" for the temporary directory, team reported)
        cases = [
            ("installed, ~/.local/share", True, os.path.join("home", ".local", "share"), None,
             "apple"),
            ("installed, XDG_DATA_HOME", True, "xdg", "/xdg", "apple"),
            ("installed, relative XDG_DATA_HOME is ignored", True,
             os.path.join("home", ".local", "share"), "xdg", "apple"),
            ("build tree: the working directory", False,
             os.path.join("home", ".local", "share"), None, "angle"),
        ]
        for case, installed, where, xdg_value, team in cases:
            with self.subTest(case):
                self.setUp()
                self.user_save(os.path.join(self.dir, where))
                tool = (self.installed if installed else self.built)["tovaquill-teams"]
                if xdg_value and xdg_value.startswith("/"):
                    xdg_value = self.dir + xdg_value
                done = self.run_program(tool, xdg=xdg_value)
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertIn(f"   1  {team}", done.stdout.decode())

    def test_check_tasks_reads_the_games_directory(self):
        # The installed game reads tasks.toml in its data directory, whatever
        # the working directory holds; from a build tree, the working one's.
        printed = self.run_program(self.built["tovaquill-teams"], "--print-tasks").stdout.decode()
        cases = [
            # (case, installed tool?, a file in the data directory?, what it says
            # with "DATA" for the data directory, a text of the file it read)
            ("installed: the data directory's", True, True,
             "DATA/tasks.toml: the game accepts these tasks", "|Abra\u00e7o.  "),
            ("installed, none there: the built-in tasks", True, False,
             "No DATA/tasks.toml: the game uses its built-in tasks.", "|Hug.  "),
            ("build tree: the working directory's", False, True,
             "\ntasks.toml: the game accepts these tasks", "|Abrazo.  "),
        ]
        for case, installed, in_data, says, text in cases:
            with self.subTest(case):
                self.setUp()
                data = os.path.join(self.home, ".local", "share", "tovaquill")
                with open(os.path.join(self.here, "tasks.toml"), "w") as f:
                    f.write(printed.replace('"Hug."', '"Abrazo."'))
                if in_data:
                    os.makedirs(data)
                    with open(os.path.join(data, "tasks.toml"), "w") as f:
                        f.write(printed.replace('"Hug."', '"Abra\u00e7o."'))
                tool = (self.installed if installed else self.built)["tovaquill-teams"]
                before = tree(self.dir)
                done = self.run_program(tool, "--check-tasks")
                self.assertEqual((done.returncode, done.stderr), (0, b""))
                out = done.stdout.decode()
                shown = f"{out[:120]}...{out[-120:]}"  # the lines that say which file
                self.assertTrue(says.replace("DATA", data) in out, shown)
                self.assertTrue(text in out, shown)
                self.assertEqual(tree(self.dir), before, "the check made a file or directory")
        done = self.run_program(self.installed["tovaquill-teams"], "--check-tasks", home=False)
        self.assertEqual((done.returncode, done.stdout), (1, b""))
        self.assertIn("neither HOME nor XDG_DATA_HOME", done.stderr.decode())

    def test_teams_without_a_user_file(self):
        cases = [
            ("no save file yet", True, 1, f"cannot read {self.home}/.local/share/tovaquill/"
             "savedat.bin: No such file or directory (the game has saved no team"),
            ("neither HOME nor XDG_DATA_HOME", False, 1, "neither HOME nor XDG_DATA_HOME"),
        ]
        for case, home, status, message in cases:
            with self.subTest(case):
                before = tree(self.dir)
                done = self.run_program(self.installed["tovaquill-teams"], home=home)
                self.assertEqual(done.returncode, status)
                self.assertEqual(done.stdout, b"")
                self.assertIn(message, done.stderr.decode())
                self.assertEqual(tree(self.dir), before, "the tool made a file or directory")

    def test_version(self):
        version = project_version()
        for kind, programs in (("installed", self.installed), ("built", self.built)):
            for name, binary in programs.items():
                with self.subTest(f"{kind} {name}"):
                    before = tree(self.dir)
                    done = self.run_program(binary, "--version")
                    self.assertEqual((done.returncode, done.stdout, done.stderr),
                                     (0, f"{name} {version}\n".encode(), b""))
                    self.assertEqual(tree(self.dir), before)

    def test_game_help(self):
        xdg = os.path.join(self.dir, "xdg")
        cases = [
            ("installed", self.installed["tovaquill"], xdg,
             f"This copy is installed: its files are in {xdg}/tovaquill.\n"),
            ("built", self.built["tovaquill"], None,
             "This copy is not installed: it uses the working directory.\n"),
        ]
        for kind, binary, xdg_value, where in cases:
            with self.subTest(kind):
                before = tree(self.dir)
                done = self.run_program(binary, "--help", xdg=xdg_value)
                self.assertEqual((done.returncode, done.stderr), (0, b""))
                text = done.stdout.decode()
                self.assertTrue(text.startswith("Usage: tovaquill [--help | --version]\n"))
                self.assertTrue(text.endswith(where), text)
                for mentioned in ("TOVAQUILL_WINDOW", "TOVAQUILL_OPERATOR_WORD", "zorp",
                                  "TOVAQUILL_TEAMS", "PostgreSQL", "TOVAQUILL_TASKS",
                                  "tasks.toml", "NOTIFY_SOCKET", "watchdog", "savedat.bin",
                                  "wav/", "xm/", "$XDG_DATA_HOME/tovaquill",
                                  "~/.local/share/tovaquill"):
                    self.assertIn(mentioned, text)
                self.assertEqual(tree(self.dir), before, "--help made a file or directory")

    def test_game_wrong_command_line(self):
        for args in (["--bogus"], ["savedat.bin"], ["--version", "-x"]):
            with self.subTest(args=args):
                done = self.run_program(self.installed["tovaquill"], *args)
                self.assertEqual((done.returncode, done.stdout), (2, b""))
                self.assertIn(b"unknown argument", done.stderr)
                self.assertIn(b"--help", done.stderr)


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    BUILD = os.path.abspath(sys.argv.pop())
    unittest.main(verbosity=2)
