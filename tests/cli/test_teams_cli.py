#!/usr/bin/env python3
"""Runs the built tovaquill-teams as an operator would: on the default file
and a named one, as a table and as CSV, and on every kind of bad command line
or file. After every run the save file must be byte for byte what it was, with
the same modification time, and its directory must hold nothing new.

Usage: test_teams_cli.py PATH-TO-tovaquill-teams
"""
import csv
import io
import os
import stat
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
from tool_env import tool_environment as environment  # noqa: E402
from unprivileged import as_nobody  # noqa: E402

BINARY = None

SAVE = b"0,0,0,1,\n0,1,0,-1,\r\n0,200,0,1,\n0,2,0,9,x\n"

TABLE = (
    "line  code name  relationship  progress\n"
    "   1  angle      LOVERS        task 1 of 8\n"
    "   2  ant        -             finished\n"
    "   3  -          -             damaged: 0,200,0,1,\n"
    "   4  apple      FRIENDS       task 1 of 8\n"
    "\n"
    "relationship                   teams  in progress  finished\n"
    "single player                      0            0         0\n"
    "LOVERS                             1            1         0\n"
    "FRIENDS                            1            1         0\n"
    "FAMILY                             0            0         0\n"
    "STRANGERS                          0            0         0\n"
    "finished (chain not recorded)      1            0         1\n"
    "damaged                            1            0         0\n"
    "all teams                          4            2         1\n"
)

CSV = (
    "line,code_name,relationship,task_in_chain,chain_length,status,raw_line\n"
    "1,angle,LOVERS,1,8,in progress,\n"
    "2,ant,,,,finished,\n"
    '3,,,,,damaged,"0,200,0,1,"\n'
    "4,apple,FRIENDS,1,8,in progress,\n"
)


EVENT = "0b6f1c9e-2f57-4c3d-9a57-3f1c2d4e5f60"


def snapshot(directory):
    """Every entry of the directory with its bytes (files) and times."""
    entries = {}
    for name in sorted(os.listdir(directory)):
        path = os.path.join(directory, name)
        st = os.lstat(path)
        contents = None
        if stat.S_ISREG(st.st_mode) and os.access(path, os.R_OK):
            with open(path, "rb") as f:
                contents = f.read()
        entries[name] = (st.st_mode, st.st_size, st.st_mtime_ns, st.st_ino, contents)
    return entries


class TeamsCli(unittest.TestCase):
    def setUp(self):
        self._dir = tempfile.TemporaryDirectory(prefix="tovaquill-teams-cli-")
        self.dir = self._dir.name
        self.save = os.path.join(self.dir, "savedat.bin")
        with open(self.save, "wb") as f:
            f.write(SAVE)

    def tearDown(self):
        self._dir.cleanup()

    def run_teams(self, *args, cwd=None, binary=None, **extra):
        """Runs the tool and checks that it left its directory untouched and
        printed no loading trace, whatever it was asked."""
        before = snapshot(self.dir)
        done = subprocess.run([binary or BINARY, *args], cwd=cwd or self.dir, env=environment(),
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=20, **extra)
        self.assertEqual(snapshot(self.dir), before, "the run changed its directory")
        self.assertNotIn(b"loading line", done.stdout + done.stderr)
        return done

    def assertReport(self, done, expected):
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stderr, b"")
        self.assertEqual(done.stdout.decode(), expected)

    def assertFailure(self, done, status, message):
        self.assertEqual(done.returncode, status)
        self.assertEqual(done.stdout, b"")
        self.assertTrue(done.stderr.startswith(b"tovaquill-teams: "), done.stderr)
        self.assertIn(message, done.stderr.decode())

    def test_reports(self):
        other = tempfile.mkdtemp(dir=self.dir)
        cases = [
            ("default file in the working directory", [], None, TABLE),
            ("named file, relative", ["savedat.bin"], None, TABLE),
            ("named file, absolute, from elsewhere", [self.save], other, TABLE),
            ("CSV", ["--csv"], None, CSV),
            ("CSV after the file", [self.save, "--csv"], None, CSV),
            ("a file named like an option", ["--csv", "--", "savedat.bin"], None, CSV),
        ]
        for name, args, cwd, expected in cases:
            with self.subTest(name):
                self.assertReport(self.run_teams(*args, cwd=cwd), expected)

    def test_csv_reads_back(self):
        with open(self.save, "wb") as f:
            f.write(b'0,1,0,99,"a,b"\r\x00,\n0,0,0,0,\n')
        done = self.run_teams("--csv")
        self.assertEqual(done.returncode, 0)
        rows = list(csv.reader(io.StringIO(done.stdout.decode("ascii"), newline="")))
        self.assertEqual(rows, [
            ["line", "code_name", "relationship", "task_in_chain", "chain_length", "status",
             "raw_line"],
            ["1", "", "", "", "", "damaged", '0,1,0,99,"a,b"\\x0D\\x00,'],
            ["2", "angle", "single player", "1", "1", "in progress", ""],
        ])

    def test_csv_never_starts_a_formula(self):
        # A damaged line as it stands in the file; its CSV raw_line field as a
        # spreadsheet reads it; the table shows the line as it always has.
        cases = [
            (b"=1,500,0,0,", "'=1,500,0,0,"),
            (b"+1,500,0,0,", "'+1,500,0,0,"),
            (b"-1,500,0,0,", "'-1,500,0,0,"),
            (b"@1,500,0,0,", "'@1,500,0,0,"),
            (b"\t1,500,0,0,", "'\\x091,500,0,0,"),
            (b"\r1,500,0,0,", "'\\x0D1,500,0,0,"),
            (b"=HYPERLINK(\"x\"),500,0,0,", "'=HYPERLINK(\"x\"),500,0,0,"),
            (b"0,500,0,0,=1+1", "0,500,0,0,=1+1"),
            (b"'=1,500,0,0,", "'=1,500,0,0,"),
        ]
        for line, field in cases:
            with self.subTest(line=line):
                with open(self.save, "wb") as f:
                    f.write(line + b"\n")
                done = self.run_teams("--csv")
                self.assertEqual(done.returncode, 0, done.stderr)
                rows = list(csv.reader(io.StringIO(done.stdout.decode("ascii"), newline="")))
                self.assertEqual(rows[1], ["1", "", "", "", "", "damaged", field])
                table = self.run_teams().stdout.decode("ascii")
                shown = line.decode("ascii").replace("\t", "\\x09").replace("\r", "\\x0D")
                self.assertIn(f"   1  -          -             damaged: {shown}\n", table)

    def test_help(self):
        for args in (["--help"], ["-h"], ["--csv", "--help", "no-such-file"],
                     ["serve", "--help"], ["serve", "--port", "1", "-h"]):
            with self.subTest(args=args):
                done = self.run_teams(*args)
                self.assertEqual(done.returncode, 0)
                self.assertEqual(done.stderr, b"")
                text = done.stdout.decode()
                self.assertTrue(text.startswith(
                    "Usage: tovaquill-teams [--csv | --export] [FILE | --teams URI]\n"))
                for mentioned in ("--csv", "savedat.bin", "finished (chain not recorded)",
                                  "\\xNN", "--export", "--import FILE", "--teams URI",
                                  "TOVAQUILL_TEAMS", "--journal [FILE]", "--leases",
                                  "--give-back KIOSK", "conflicts"):
                    self.assertIn(mentioned, text)

    def test_journal_shows_every_entry(self):
        # A kiosk's journal as this version writes it, as older versions
        # wrote it, and a line that is no entry; each line as the operator
        # reads it, the team's place as the page names it, then what waits.
        kiosk = "0123456789abcdef0123456789abcdef"
        cases = [
            (f"move 1 {EVENT} 1777644202 3 4 apple",
             "apple: confirmed LOVERS task 3 of 8, on to LOVERS task 4 of 8", "move"),
            (f"move 2 {EVENT} {kiosk} 1777644203 7 -1 ant",
             "ant: confirmed LOVERS task 7 of 8, on to finished (made at kiosk 01234567)", "move"),
            (f"welcome 3 {EVENT} 1777644204 9 arm2",
             "arm2: welcomed at FRIENDS task 1 of 8 while the database could not be reached",
             "welcome"),
            ("advance 12 3 4 angle",
             "angle: confirmed LOVERS task 3 of 8, on to LOVERS task 4 of 8 (team 12)", "move"),
            ("advance 12 3 4 no-such-name", "damaged: advance 12 3 4 no-such-name", None),
            (f"move 4 {EVENT} 1777644205 3 4", f"damaged: move 4 {EVENT} 1777644205 3 4", None),
        ]

        def waiting(kinds):
            if not kinds:
                return ""
            count = lambda n, one, many: f"{n} {one if n == 1 else many}"
            moves, welcomes = kinds.count("move"), kinds.count("welcome")
            others = sum(1 for line, _, kind in cases if kind and kiosk in line
                         and kind in kinds) if len(kinds) > 1 else 0
            text = (f"{count(len(kinds), 'entry waits', 'entries wait')} to be written: "
                    f"{count(welcomes, 'welcome', 'welcomes')}, "
                    f"{count(moves, 'confirmation', 'confirmations')}")
            return text + (f"; {count(others, 'was', 'were')} made at another kiosk"
                           if others else "") + "\n"

        journal = os.path.join(self.dir, "teams-journal")
        for line, shown, kind in cases:
            with self.subTest(line=line):
                with open(journal, "w") as f:
                    f.write(line + "\n")
                other = "; 1 was made at another kiosk" if kiosk in line else ""
                summary = waiting([kind] if kind else []).replace("\n", other + "\n")
                for args in ([], [journal]):
                    self.assertReport(self.run_teams("--journal", *args), shown + "\n" + summary)
        # All at once: the entries in order, then the damaged lines, then what waits.
        with open(journal, "w") as f:
            f.write("".join(line + "\n" for line, _, _ in cases))
        entries = [shown for _, shown, kind in cases if kind]
        damaged = [shown for _, shown, kind in cases if not kind]
        self.assertReport(self.run_teams("--journal"),
                          "".join(line + "\n" for line in entries + damaged)
                          + waiting([kind for _, _, kind in cases if kind]))
        # Entries of another database than the kiosk's copy is of are told.
        with open(os.path.join(self.dir, "teams-copy"), "w") as f:
            f.write("copy 0b1c-aa 0\n")
        with open(journal, "w") as f:
            f.write(cases[0][0] + "\n")
        self.assertReport(self.run_teams("--journal"),
                          cases[0][1] + " (of another teams database: set aside, never written "
                          "to this one)\n1 entry waits to be written: 0 welcomes, 1 confirmation;"
                          " 1 is of another teams database\n")
        os.remove(os.path.join(self.dir, "teams-copy"))
        os.remove(journal)
        self.assertReport(self.run_teams("--journal"), "nothing waits to be written\n")

    def test_journal_names_teams_in_the_kiosks_words(self):
        printed = self.run_teams("--print-tasks").stdout.decode()
        self.assertIn('"apple",', printed)
        with open(os.path.join(self.dir, "tasks.toml"), "w") as f:
            f.write(printed.replace('"apple",', '"zebra",'))
        with open(os.path.join(self.dir, "teams-journal"), "w") as f:
            f.write(f"move 1 {EVENT} 1777644202 3 4 zebra2\n")
        self.assertReport(self.run_teams("--journal"),
                          "zebra2: confirmed LOVERS task 3 of 8, on to LOVERS task 4 of 8\n"
                          "1 entry waits to be written: 0 welcomes, 1 confirmation\n")

    def test_command_line_errors(self):
        cases = [
            (["--bogus"], "unknown option '--bogus'"),
            (["-x", "savedat.bin"], "unknown option '-x'"),
            (["savedat.bin", "--verbose"], "unknown option '--verbose'"),
            (["savedat.bin", "other.bin"], "only one file"),
            ([""], "the file name is empty"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                done = self.run_teams(*args)
                self.assertFailure(done, 2, message)
                self.assertIn("--help", done.stderr.decode())

    def test_files_that_cannot_be_read(self):
        os.mkdir(os.path.join(self.dir, "a-directory"))
        os.mkfifo(os.path.join(self.dir, "a-pipe"))
        cases = [
            ("missing, named", ["missing.bin"], "cannot read missing.bin: No such file"),
            ("a directory", ["a-directory"], "cannot read a-directory: Is a directory"),
            ("a pipe", ["a-pipe"], "cannot read a-pipe: not a regular file"),
        ]
        for name, args, message in cases:
            with self.subTest(name):
                self.assertFailure(self.run_teams(*args), 1, message)

    def test_missing_default_file_creates_none(self):
        os.remove(self.save)
        done = self.run_teams()
        self.assertFailure(done, 1, "cannot read savedat.bin: No such file or directory")
        self.assertIn("working directory", done.stderr.decode())
        self.assertEqual(os.listdir(self.dir), [])

    def test_file_without_read_permission(self):
        os.chmod(self.save, 0)
        binary, extra = as_nobody(self, BINARY, self.dir)
        done = self.run_teams("savedat.bin", binary=binary, **extra)
        self.assertFailure(done, 1, "cannot read savedat.bin: Permission denied")

    def test_report_that_cannot_be_written(self):
        with open("/dev/full", "wb") as full:
            before = snapshot(self.dir)
            done = subprocess.run([BINARY], cwd=self.dir, env=environment(), stdout=full,
                                  stderr=subprocess.PIPE, timeout=20)
            self.assertEqual(snapshot(self.dir), before)
        self.assertEqual(done.returncode, 1)
        self.assertIn(b"cannot write the report", done.stderr)

    def test_empty_file(self):
        with open(self.save, "wb"):
            pass
        done = self.run_teams("--csv")
        self.assertReport(
            done, "line,code_name,relationship,task_in_chain,chain_length,status,raw_line\n")


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    BINARY = os.path.abspath(sys.argv.pop())
    unittest.main(verbosity=2)
