#!/usr/bin/env python3
"""Runs tovaquill-teams's tasks-file options as an organiser would, without a
display: print the built-in tasks, check that file and changed copies of it,
and check the file the game would read (tasks.toml or TOVAQUILL_TASKS).

Usage: test_tasks_cli.py PATH-TO-tovaquill-teams
"""
import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
from tool_env import tool_environment as environment  # noqa: E402
from unprivileged import as_nobody  # noqa: E402

BINARY = None


class TasksCli(unittest.TestCase):
    def setUp(self):
        self._dir = tempfile.TemporaryDirectory(prefix="tovaquill-tasks-cli-")
        self.dir = self._dir.name
        self.printed = self.run_teams("--print-tasks").stdout.decode()

    def tearDown(self):
        self._dir.cleanup()

    def run_teams(self, *args, env=None, binary=None, **extra):
        return subprocess.run([binary or BINARY, *args], cwd=self.dir, env=env or environment(),
                              capture_output=True, timeout=20, **extra)

    def write(self, name, text):
        with open(os.path.join(self.dir, name), "w", encoding="utf-8") as f:
            f.write(text)

    def test_printed_file_is_accepted_and_shown_wrapped(self):
        self.assertIn("\n[partner]\n", self.printed)
        self.assertIn("# FRIENDS: 8 tasks", self.printed)
        self.write("tasks.toml", self.printed)
        done = self.run_teams("--check-tasks")
        out = done.stdout.decode()
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stderr, b"")
        # "Drink each a glass of water." as the task screen shows it.
        self.assertIn("[[friends]] task 5 of 8\n"
                      "  instruction, on the task screen (2 of 7 lines):\n"
                      "    |Drink each a glass|\n"
                      "    |of water.         |\n", out)
        self.assertRegex(out, r"tasks.toml: the game accepts these tasks; fingerprint: [0-9a-f]{16}\n$")

    def test_no_file_means_the_built_in_tasks(self):
        done = self.run_teams("--check-tasks")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertTrue(done.stdout.decode().startswith(
            "No tasks.toml here: the game uses its built-in tasks.\n[partner]\n"))
        self.assertEqual(os.listdir(self.dir), [])

    def test_the_file_named_by_the_environment(self):
        self.write("party.toml", self.printed.replace('"Hug."', '"Abra\u00e7a."'))
        done = self.run_teams("--check-tasks", env=environment(TOVAQUILL_TASKS="party.toml"))
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn("    |Abra\u00e7a.           |\n", done.stdout.decode())
        done = self.run_teams("--check-tasks", env=environment(TOVAQUILL_TASKS="gone.toml"))
        self.assertEqual(done.returncode, 1)
        self.assertEqual(done.stderr.decode(),
                         "gone.toml: cannot read the tasks file: No such file or directory\n")

    def test_refused_file(self):
        self.write("bad.toml", self.printed.replace('"Hug."', '"Hug\tnow."'))
        done = self.run_teams("--check-tasks", "bad.toml")
        self.assertEqual(done.returncode, 1)
        lines = done.stderr.decode().splitlines()
        self.assertEqual(len(lines), 2, lines)
        self.assertRegex(lines[0], r"^bad.toml:\d+: the instruction of \[\[friends\]\] task 3 has "
                                   r"U\+0009, which the game's font cannot draw$")
        self.assertEqual(lines[1], "bad.toml: the game would refuse this file (1 problem)")
        # The other texts are still shown, to be mended where they stand.
        self.assertIn("    |Drink each a glass|\n", done.stdout.decode())

    def test_deep_key_is_refused_in_one_line(self):
        # The parser would recurse once per part: far beyond the bound, a crash.
        self.write("deep.toml", "a" + ".a" * 200000 + " = 1\n" + self.printed)
        done = self.run_teams("--check-tasks", "deep.toml")
        self.assertEqual(done.returncode, 1, done.stderr[-300:])
        self.assertEqual(done.stderr.decode().splitlines(), [
            "deep.toml:1: a key of more than 16 dotted parts, far more than a tasks file needs",
            "deep.toml: the game would refuse this file (1 problem)"])

    def test_byte_order_mark_is_accepted(self):
        self.write("tasks.toml", "\ufeff" + self.printed)
        done = self.run_teams("--check-tasks")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stderr, b"")

    def test_unreadable_file(self):
        self.write("tasks.toml", self.printed)
        os.chmod(os.path.join(self.dir, "tasks.toml"), 0)
        binary, extra = as_nobody(self, BINARY, self.dir)
        done = self.run_teams("--check-tasks", binary=binary, **extra)
        self.assertEqual(done.returncode, 1)
        self.assertEqual(done.stderr.decode().splitlines()[0],
                         "tasks.toml: cannot read the tasks file: Permission denied")

    def test_command_lines(self):
        cases = [
            (["--print-tasks", "x.toml"], "--print-tasks takes no file"),
            (["--check-tasks", "--csv"], "go alone"),
            (["--print-tasks", "--check-tasks"], "go alone"),
            # A check may name the database its file must agree with; nothing else.
            (["--print-tasks", "--teams", "dbname=x"], "go alone"),
            (["--check-tasks", "--leases", "--teams", "dbname=x"], "go alone"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                done = self.run_teams(*args)
                self.assertEqual(done.returncode, 2)
                self.assertIn(message, done.stderr.decode())


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    BINARY = os.path.abspath(sys.argv.pop())
    unittest.main(verbosity=2)
