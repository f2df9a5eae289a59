#!/usr/bin/env python3
"""tovaquill-teams and the kiosks of a shared database, on a throwaway
PostgreSQL cluster: a kiosk retired (refused while it is heard of, its leases
given back, off the page's kiosks, its story kept, listed again once heard
of), the event's tasks forgotten only while no kiosk plays, the database a
kiosk plays on found by the tool and the page run in its directory, and every
text for the organiser naming a team's place as the page does, never by the
task's index.

Usage: test_kiosks_cli.py PATH-TO-tovaquill-teams
"""
import itertools
import json
import os
import re
import subprocess
import sys
import tempfile
import unittest
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
from pgcluster import PgCluster  # noqa: E402
from tool_env import tool_environment  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "web"))
from page_server import PageServer  # noqa: E402

BINARY = None
GAME = None  # the kiosk's program, built beside the tool
CLUSTER = None
DATABASES = itertools.count()

HALL = "0123456789abcdef0123456789abcdef"
DOOR = "fedcba9876543210fedcba9876543210"
# angle at index 10 (FRIENDS task 2 of 8), ant a single player, apple at 20
# (FAMILY task 4 of 6), arch finished: no index is its place.
SAVE = b"0,0,0,10,\n0,1,0,0,\n0,2,0,20,\n0,3,0,-1,\n"
# Hall A welcomed angle and moved it on, and holds two leases; the door kiosk
# one. The conflicts: a move angle had gone past, a single player's partner
# found after the team went on, a welcome whose name was taken.
KIOSKS = (
    f"INSERT INTO kiosks (id, name, last_heard) VALUES ('{HALL}', 'hall A', now()),"
    f" ('{DOOR}', 'door', now() - interval '2 minutes');"
    f"INSERT INTO leases (suffix, word_index, kiosk) VALUES (0, 5, '{HALL}'), (0, 6, '{HALL}'),"
    f" (0, 7, '{DOOR}');"
    "UPDATE teams_meta SET first_free = 8;"
    "INSERT INTO moves (team, kiosk, kiosk_name, welcome, from_task, to_task, confirmed_at)"
    f" SELECT id, '{HALL}', 'hall A', w, f, t, to_timestamp(1777644000) FROM teams,"
    " (VALUES (true, 9, 9), (false, 9, 10)) AS m (w, f, t) WHERE word_index = 0;"
    "INSERT INTO conflicts (kiosk, kiosk_name, word_index, suffix, welcome, from_task, to_task,"
    " found_task, confirmed_at) VALUES"
    f" ('{HALL}', 'hall A', 0, 0, false, 10, 11, 12, to_timestamp(1777644202)),"
    f" ('{DOOR}', 'door', 1, 0, false, 0, 23, 9, to_timestamp(1777644262)),"
    f" ('{HALL}', 'hall A', 8, 0, true, 17, 17, NULL, to_timestamp(1777644322))")
LEASED = ("SELECT coalesce(string_agg(kiosk || ':' || word_index, ' ' ORDER BY kiosk, word_index),"
          " '-') || ' ' || (SELECT first_free FROM teams_meta) FROM leases")
# The report's rows: each team's relationship and its place in it.
ROWS = ["   1  angle      FRIENDS        task 2 of 8",
        "   2  ant        single player  finding a partner",
        "   3  apple      FAMILY         task 4 of 6",
        "   4  arch       -              finished"]
INDICES = [9, 10, 11, 12, 17, 20, 23]  # the fixture's tasks, by index


def fetch(page, path):
    with urllib.request.urlopen(page.url + path, timeout=10) as answer:
        return answer.read().decode()


class KiosksCli(unittest.TestCase):
    def setUp(self):
        self._dir = tempfile.TemporaryDirectory(prefix="tovaquill-kiosks-")
        self.dir = self._dir.name
        self.addCleanup(self._dir.cleanup)
        self.names = {}

    def database(self, kiosks=True):
        """A new database holding SAVE, its tables made by the import, and
        the fixture's kiosks, leases, moves and conflicts."""
        name = f"kiosks{next(DATABASES)}"
        uri = CLUSTER.create_database(name)
        self.names[uri] = name
        save = os.path.join(self.dir, f"{name}.bin")
        with open(save, "wb") as f:
            f.write(SAVE)
        done = self.run_teams("--import", save, "--teams", uri)
        self.assertEqual(done.returncode, 0, done.stderr)
        if kiosks:
            self.sql(uri, KIOSKS)
        return uri

    def sql(self, uri, statement):
        return CLUSTER.psql(self.names[uri], statement)

    def run_teams(self, *args, cwd=None, env=None):
        return subprocess.run([BINARY, *args], cwd=cwd or self.dir,
                              env=env or tool_environment(), stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=30)

    def assertOneLine(self, done, status, *says):
        self.assertEqual(done.returncode, status, done.stderr)
        self.assertEqual(done.stdout, b"")
        lines = done.stderr.decode().splitlines()
        self.assertEqual(len(lines), 1, lines)
        self.assertTrue(lines[0].startswith("tovaquill-teams: "), lines[0])
        for words in says:
            self.assertIn(words, lines[0])

    def page(self, uri, *paths):
        with PageServer(BINARY, ["--teams", uri], cwd=self.dir, env={"TZ": "UTC"}) as page:
            return [json.loads(fetch(page, path)) for path in paths]

    def listed(self, uri):
        """The kiosks the page lists, by name."""
        return [kiosk["name"] for kiosk in self.page(uri, "teams.json")[0]["kiosks"]]

    # --- retiring a kiosk ---------------------------------------------------

    def test_a_kiosk_is_retired_once_quiet_and_its_story_stays(self):
        uri = self.database()
        before = self.sql(uri, LEASED)
        done = self.run_teams("--retire", "hall A", "--teams", uri)
        self.assertOneLine(done, 1, "hall A", "heard of", HALL, "may still be playing")
        self.assertEqual(self.sql(uri, LEASED), before, "a refused retirement gave leases back")
        self.assertEqual(self.listed(uri), ["door", "hall A"])

        self.sql(uri, f"UPDATE kiosks SET last_heard = now() - interval '2 minutes'"
                      f" WHERE id = '{HALL}'")
        done = self.run_teams("--retire", "hall A", "--teams", uri)
        self.assertEqual((done.returncode, done.stderr), (0, b""))
        self.assertRegex(done.stdout.decode(),
                         rf"^retired hall A \(heard of 1[23]\d s ago\), kiosk {HALL}: gave back"
                         r" 2 code names; its moves and conflicts stay in the teams' stories\n$")
        self.assertEqual(self.sql(uri, LEASED), [[f"{DOOR}:7 5"]])
        teams, story = self.page(uri, "teams.json", "story.json?name=angle")
        self.assertEqual([kiosk["name"] for kiosk in teams["kiosks"]], ["door"])
        self.assertEqual([move["kiosk"] for move in story["moves"]], ["hall A", "hall A"])
        self.assertEqual([c["kiosk"] for c in story["conflicts"]], ["hall A"])
        self.assertIn("hall A", [c["kiosk"] for c in teams["conflicts"]["lines"]])
        report = self.run_teams("--teams", uri).stdout.decode()
        self.assertEqual(report.count("\nangle      hall A  "), 1, report)

        # Heard of again, as its heartbeat says it: listed again.
        self.sql(uri, f"UPDATE kiosks SET last_heard = now() WHERE id = '{HALL}'")
        self.assertEqual(self.listed(uri), ["door", "hall A"])

    def test_what_retiring_refuses(self):
        nowhere = tempfile.mkdtemp(prefix="tovaquill-nosrv-")
        self.addCleanup(os.rmdir, nowhere)
        older = ("ALTER TABLE kiosks DROP COLUMN retired_at;"
                 " UPDATE teams_meta SET schema_version = 5")
        cases = [
            # (what, kiosk, change first, status, said)
            ("a name no kiosk goes by", "nobody", None, 1, "no kiosk goes by"),
            ("a name two kiosks go by", "door",
             "INSERT INTO kiosks (id, name, last_heard) VALUES ('x', 'door', now())", 1,
             "more than one kiosk"),
            ("tables of the version before", "door", older, 1, "cannot retire kiosks"),
        ]
        for what, kiosk, change, status, said in cases:
            with self.subTest(what):
                uri = self.database()
                if change:
                    self.sql(uri, change)
                before = self.sql(uri, LEASED)
                self.assertOneLine(self.run_teams("--retire", kiosk, "--teams", uri), status,
                                   said)
                self.assertEqual(self.sql(uri, LEASED), before)
        for args, variable, status, said in [
            (["--retire"], None, 2, "needs a value"),
            (["--retire", "hall"], None, 2, "--retire needs a database"),
            (["--retire", "", "--teams", "dbname=x"], None, 2, "identity or name"),
            (["--retire", "hall", "x.bin"], "dbname=x", 2, "--retire takes no file"),
            (["--retire", "hall", "--give-back", "hall"], "dbname=x", 2, "go alone"),
            (["--retire", "hall", "--csv"], "dbname=x", 2, "go alone"),
            (["--retire", "hall", "--journal"], None, 2, "--journal takes no other option"),
            (["--retire", "hall", "--teams", f"host={nowhere} dbname=x"], None, 1,
             "cannot connect"),
        ]:
            with self.subTest(args=args):
                env = tool_environment(TOVAQUILL_TEAMS=variable) if variable else None
                done = self.run_teams(*args, env=env)
                self.assertEqual(done.returncode, status, done.stderr)
                self.assertIn(said, done.stderr.decode().splitlines()[0])

    def test_a_kiosk_known_by_its_identity_is_retired_by_it(self):
        uri = self.database()
        self.sql(uri, "UPDATE kiosks SET last_heard = now() - interval '1 hour'")
        done = self.run_teams("--retire", DOOR, "--teams", uri)
        self.assertEqual((done.returncode, done.stderr), (0, b""))
        self.assertIn("retired door (heard of 36", done.stdout.decode())
        self.assertIn("gave back 1 code name;", done.stdout.decode())
        self.assertEqual(self.listed(uri), ["hall A"])
        # Its name is free: a kiosk that takes it is the only one going by it.
        self.sql(uri, "INSERT INTO kiosks (id, name, last_heard) VALUES"
                      " ('new', 'door', now() - interval '1 hour')")
        done = self.run_teams("--retire", "door", "--teams", uri)
        self.assertEqual((done.returncode, done.stderr), (0, b""))
        self.assertIn("kiosk new: gave back 0 code names", done.stdout.decode())

    # --- forgetting the tasks ------------------------------------------------

    def test_the_tasks_are_forgotten_only_while_no_kiosk_plays(self):
        kept = "SELECT count(*) FROM teams_tasks"
        cases = [
            # (what, the kiosks' last words, arguments, status, said)
            ("a kiosk heard of now", None, [], 1, "hall A (heard of "),
            ("forced", None, ["--force"], 0, None),
            ("every kiosk quiet", "UPDATE kiosks SET last_heard = now() - interval '61 seconds'",
             [], 0, None),
            ("one quiet, two heard", "INSERT INTO kiosks (id, name, last_heard) VALUES"
             " ('x', 'porch', now() - interval '20 seconds'); UPDATE kiosks SET last_heard ="
             f" now() - interval '3 minutes' WHERE id = '{DOOR}'", [], 1, "porch (heard of 2"),
            ("no kiosk ever", "DELETE FROM kiosks", [], 0, None),
        ]
        for what, change, args, status, said in cases:
            with self.subTest(what):
                uri = self.database()
                self.sql(uri, "INSERT INTO teams_tasks (fingerprint) VALUES ('00000000000000aa')")
                if change:
                    self.sql(uri, change)
                done = self.run_teams("--forget-tasks", *args, "--teams", uri)
                if status:
                    self.assertOneLine(done, 1, said, "--force")
                    self.assertNotIn("door", done.stderr.decode(), "a quiet kiosk was named")
                    self.assertEqual(self.sql(uri, kept), [["1"]])
                else:
                    self.assertEqual((done.returncode, done.stderr), (0, b""))
                    self.assertEqual(self.sql(uri, kept), [["0"]])
        for args in (["--force"], ["--force", "--leases"], ["--force", "--csv"]):
            with self.subTest(args=args):
                done = self.run_teams(*args, env=tool_environment(TOVAQUILL_TEAMS="dbname=x"))
                self.assertEqual(done.returncode, 2, done.stderr)
                self.assertIn("--force", done.stderr.decode())

    # --- the kiosk's database, found where it plays ---------------------------

    def start_game(self, kiosk, teams):
        """The game in directory `kiosk`, on `teams` (None: the save file):
        it starts its store, then stops, as there is no display."""
        env = tool_environment() if teams is None else tool_environment(TOVAQUILL_TEAMS=teams)
        done = subprocess.run([GAME], cwd=kiosk, env=env, stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=30)
        self.assertEqual(done.returncode, 1, done.stderr)
        self.assertIn(b"display", done.stderr)

    def test_the_tool_and_the_page_read_the_database_the_kiosk_plays_on(self):
        uri = self.database(kiosks=False)
        kiosk = os.path.join(self.dir, "kiosk")
        os.mkdir(kiosk)
        with open(os.path.join(kiosk, "savedat.bin"), "wb") as f:
            f.write(b"0,9,0,1,\n")  # the save file it played on before
        # The service's setting, with a password the note must never keep.
        setting = (uri.replace("postgresql:///", "postgresql://postgres:s3cret@/")
                   + "&sslmode=disable")
        self.start_game(kiosk, setting)
        note = os.path.join(kiosk, "teams-database")
        with open(note) as f:
            text = f.read()
        self.assertNotIn("s3cret", text)
        setting_kept = [line for line in text.splitlines() if not line.startswith("#")]
        self.assertEqual(len(setting_kept), 1, text)
        self.assertNotIn("password", setting_kept[0])
        self.assertIn("sslmode=disable", setting_kept[0])
        first = os.stat(note)
        self.start_game(kiosk, setting)
        self.assertEqual(os.stat(note).st_ino, first.st_ino, "an unchanged note was written again")

        expected = self.run_teams("--teams", uri).stdout
        for what, args, env, out, says in [
            ("the report", [], None, expected, "teams-database"),
            ("CSV", ["--csv"], None, self.run_teams("--csv", "--teams", uri).stdout,
             "teams-database"),
            ("a file named", ["savedat.bin"], None, self.run_teams(
                os.path.join(kiosk, "savedat.bin")).stdout, None),
            ("TOVAQUILL_TEAMS empty: the save file", [], {"TOVAQUILL_TEAMS": ""},
             self.run_teams(os.path.join(kiosk, "savedat.bin")).stdout, None),
        ]:
            with self.subTest(what):
                done = self.run_teams(*args, cwd=kiosk,
                                      env=tool_environment(**env) if env else None)
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertEqual(done.stdout, out)
                lines = done.stderr.decode().splitlines()
                self.assertEqual(len(lines), 1 if says else 0, lines)
                if says:
                    self.assertIn(says, lines[0])
                    self.assertIn(CLUSTER.dir, lines[0], "the line names no database")
                    self.assertNotIn("s3cret", lines[0])
        done = self.run_teams("--check-tasks", cwd=kiosk)  # against the database's tasks
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn(b"the kiosks of the teams database show these tasks", done.stdout)
        self.assertIn(b"teams-database", done.stderr)
        with PageServer(BINARY, [], cwd=kiosk) as page:
            teams = json.loads(fetch(page, "teams.json"))
        self.assertEqual(teams["store"], "database")
        self.assertEqual(teams["totals"]["teams"], 4)

        # Back on the save file, the kiosk takes its note away.
        self.start_game(kiosk, None)
        self.assertFalse(os.path.exists(note))
        done = self.run_teams(cwd=kiosk)
        self.assertEqual((done.returncode, done.stderr), (0, b""))
        self.assertEqual(done.stdout, self.run_teams(os.path.join(kiosk, "savedat.bin")).stdout)

    # --- places, never indices ------------------------------------------------

    def test_every_text_for_the_organiser_names_places_as_the_page_does(self):
        uri = self.database()
        env = tool_environment(TZ="UTC")
        report = self.run_teams("--teams", uri, env=env)
        csv = self.run_teams("--csv", "--teams", uri, env=env)
        self.assertEqual((report.returncode, csv.returncode), (0, 0))
        page, projector, angle, ant = self.page(uri, "teams.json", "projector.json",
                                                "story.json?name=angle", "story.json?name=ant")
        texts = {
            "the report": report.stdout.decode(),
            "the CSV header": csv.stdout.decode().splitlines()[0],
            "the page": json.dumps(page),
            "the projector": json.dumps(projector),
            "angle's story": json.dumps(angle),
            "ant's story": json.dumps(ant),
        }
        for what, text in texts.items():
            with self.subTest(what):
                self.assertEqual(re.findall(r"\btask (\d+)(?! of \d)", text), [],
                                 f"a task by its number: {text}")
                for index in INDICES:
                    self.assertNotRegex(text, rf"\btask {index}\b")
        self.assertEqual(texts["the report"].splitlines()[1:5], ROWS)
        conflicts = [line["text"] for line in page["conflicts"]["lines"]]
        self.assertEqual(conflicts, [
            "welcomed (FAMILY task 1 of 6) at 2026-05-01 14:05:22, but the name was taken",
            "confirmed single player, finding a partner (then STRANGERS task 1 of 6) at"
            " 2026-05-01 14:04:22, but the team was at FRIENDS task 1 of 8",
            "confirmed FRIENDS task 2 of 8 (then FRIENDS task 3 of 8) at 2026-05-01 14:03:22,"
            " but the team was at FRIENDS task 4 of 8",
        ])
        self.assertEqual([c["text"] for c in angle["conflicts"]], conflicts[2:])
        for text in conflicts:
            self.assertIn(text, texts["the report"])
        self.assertEqual(texts["the CSV header"],
                         "line,code_name,relationship,task_in_chain,chain_length,status,raw_line")


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(f"usage: {sys.argv[0]} PATH-TO-tovaquill-teams")
    BINARY = os.path.abspath(sys.argv.pop())
    GAME = os.path.join(os.path.dirname(BINARY), "tovaquill")
    with PgCluster() as cluster:
        CLUSTER = cluster
        program = unittest.main(exit=False)
    sys.exit(0 if program.result.wasSuccessful() else 1)
