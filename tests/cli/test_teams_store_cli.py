#!/usr/bin/env python3
"""tovaquill-teams on the shared database of several kiosks, on a throwaway
PostgreSQL cluster: the report from a database (the very report the save file
gives, then the database's conflicts), --export and --import, the code names
leased to kiosks (--leases) and given back (--give-back), the database left
exactly as it was by every run but a successful import or giving back, the
event's tasks as the kiosks recorded them (teams named in its words from any
directory, a tasks file of other tasks refused), and the settings and
databases it refuses.

Usage: test_teams_store_cli.py PATH-TO-tovaquill-teams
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

# The game's own form, with damaged lines of every kind kept as they are:
# numbers out of range, a CR before the line end, bytes that are not text.
STANDARD = (b"0,0,0,1,\n0,1,0,-1,\n0,200,0,1,\n0,2,0,9,\n0,3,0,28,\n0,300,0,1,\r\n"
            b"\x00\xff\\,999,0,0,\t'=1\n0,5,0,4,\n0,0,0,30,\n0,0,0,2,\n-1,6,3,-1,\n")
# Not the game's form (CR LF, missing fields, text after the fourth comma, no
# last line end): it goes in as the game reads it and comes back in the
# game's form, its damaged lines as they were read.
LOOSE = b"0,1,0,-1,\r\n\n0,2\n 7 ,+3,0,1,x\n0,400,0,1,\r\n0,4,0,2,"
DATABASES = itertools.count()

# Tables as the second version made them, holding the teams of SAVE2.
VERSION_2 = (
    "CREATE TABLE teams (id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,"
    " reserved integer NOT NULL, word_index integer NOT NULL, suffix integer NOT NULL,"
    " task_index integer NOT NULL, task_counter integer NOT NULL DEFAULT 1,"
    " damaged_line bytea, finished_at timestamptz);"
    "CREATE INDEX teams_by_name ON teams (suffix, word_index, id);"
    "CREATE TABLE teams_meta (only_row boolean PRIMARY KEY DEFAULT true CHECK (only_row),"
    " schema_version integer NOT NULL, first_free bigint NOT NULL);"
    "INSERT INTO teams_meta (schema_version, first_free) VALUES (2, 2);"
    "CREATE TABLE kiosks (name text PRIMARY KEY, last_heard timestamptz NOT NULL);"
    "INSERT INTO kiosks VALUES ('door', now());"
    "INSERT INTO teams (reserved, word_index, suffix, task_index) VALUES (0, 0, 0, 5),"
    " (0, 1, 0, -1)")
SAVE2 = b"0,0,0,5,\n0,1,0,-1,\n"

# Kiosks and the names leased to them: hall A's two, the door kiosk's one (two
# kiosks go by "door"), and one of a kiosk never heard of.
HALL = "0123456789abcdef0123456789abcdef"
DOOR = "fedcba9876543210fedcba9876543210"
GONE = "00000000000000000000000000000001"
LEASES = (
    f"INSERT INTO kiosks (id, name, last_heard) VALUES ('{HALL}', 'hall A', now()),"
    f" ('{DOOR}', 'door', now()), ('name:door', 'door', now() - interval '1 day');"
    f"INSERT INTO leases (suffix, word_index, kiosk) VALUES (0, 3, '{HALL}'), (2, 2, '{HALL}'),"
    f" (0, 4, '{DOOR}'), (0, 5, '{GONE}');"
    "UPDATE teams_meta SET first_free = 406")
LEASED = ("SELECT coalesce(string_agg(kiosk || ':' || suffix || ',' || word_index, ' '"
          " ORDER BY kiosk, suffix, word_index), '-')"
          " || ' ' || (SELECT first_free FROM teams_meta) FROM leases")

# Confirmed 2026-05-01 14:03:22 UTC and after: a move the team had gone past,
# one of a finished team, one of a name no team has, and a welcome whose
# leased name was taken, each in its own words, oldest first.
CONFLICTS = (
    "INSERT INTO conflicts (kiosk, kiosk_name, word_index, suffix, welcome, from_task, to_task,"
    " found_task, confirmed_at) VALUES"
    f" ('{HALL}', 'hall A', 5, 0, true, 9, 9, NULL, to_timestamp(1777644402)),"
    f" ('{HALL}', 'hall A', 0, 0, false, 3, 4, 5, to_timestamp(1777644202)),"
    f" ('{DOOR}', 'door', 1, 0, false, 7, -1, -1, to_timestamp(1777644262)),"
    f" ('{DOOR}', 'door', 9, 2, false, 3, 4, NULL, to_timestamp(1777644322))")
CONFLICT_LINES = (
    "\n"
    "code name  kiosk   conflict\n"
    "angle      hall A  confirmed LOVERS task 3 of 8 (then LOVERS task 4 of 8) at 2026-05-01"
    " 14:03:22, but the team was at LOVERS task 5 of 8\n"
    "ant        door    confirmed LOVERS task 7 of 8 (then finished) at 2026-05-01 14:04:22,"
    " but the team had finished\n"
    "band2      door    confirmed LOVERS task 3 of 8 (then LOVERS task 4 of 8) at 2026-05-01"
    " 14:05:22, but no team had the name\n"
    "army       hall A  welcomed (FRIENDS task 1 of 8) at 2026-05-01 14:06:42, but the name was"
    " taken\n")

# Everything a run could have changed, tables made included.
STATE = ("SELECT coalesce((SELECT string_agg(c.relname::text || ':' || c.relkind::text, ',' ORDER BY c.relname)"
         " FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace"
         " WHERE n.nspname = 'public'), '-')"
         " || '|' || coalesce((SELECT string_agg(concat_ws(',', id, reserved, word_index, suffix,"
         " task_index, task_counter, encode(damaged_line, 'hex')), ';' ORDER BY id) FROM teams), '')"
         " || '|' || (SELECT schema_version || ',' || first_free FROM teams_meta)")
NO_TABLES_STATE = ("SELECT coalesce((SELECT string_agg(relname, ',') FROM pg_class c"
                   " JOIN pg_namespace n ON n.oid = c.relnamespace WHERE n.nspname = 'public'),"
                   " '-')")


def translated(printed):
    """An event in another language, from the built-in tasks file: two code
    words (the teams angle and ant of STANDARD) and the first LOVERS task."""
    return (printed.replace('"angle",', '"zebra",').replace('"ant",', '"hormiga",')
            .replace('"Hold hands for at least one minute."', '"Cogeos de la mano un minuto."'))


def environment(teams=None):
    return tool_environment() if teams is None else tool_environment(TOVAQUILL_TEAMS=teams)


class TeamsStoreCli(unittest.TestCase):
    def setUp(self):
        self._dir = tempfile.TemporaryDirectory(prefix="tovaquill-teams-store-")
        self.dir = self._dir.name
        # The kiosks' directories and the event's tasks files, away from the
        # tool's working directory, which holds no tasks file.
        self._elsewhere = tempfile.TemporaryDirectory(prefix="tovaquill-event-")
        self.elsewhere = self._elsewhere.name
        self.names = {}

    def tearDown(self):
        self._dir.cleanup()
        self._elsewhere.cleanup()

    def database(self, teams=None, tables=True):
        """A new database: without tables, with the game's tables and no team,
        or with the teams of a save file imported."""
        name = f"teams{next(DATABASES)}"
        uri = CLUSTER.create_database(name)
        self.names[uri] = name
        if teams is not None or tables:
            done = self.run_teams("--import", self.file(b"" if teams is None else teams),
                                  "--teams", uri)
            self.assertEqual(done.returncode, 0, done.stderr)
        return uri

    def state(self, uri):
        name = self.names[uri]
        has = CLUSTER.psql(name, "SELECT to_regclass('teams_meta') IS NOT NULL")[0][0] == "t"
        return CLUSTER.psql(name, STATE if has else NO_TABLES_STATE)

    def file(self, contents):
        path = os.path.join(self.dir, f"save{len(os.listdir(self.dir))}.bin")
        with open(path, "wb") as f:
            f.write(contents)
        return path

    def run_teams(self, *args, env=None):
        return subprocess.run([BINARY, *args], cwd=self.dir, env=env or environment(),
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=30)

    def tasks_file(self, text):
        path = os.path.join(self.elsewhere, f"tasks{len(os.listdir(self.elsewhere))}.toml")
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        return path

    def event_tasks(self):
        """The built-in tasks and a translated event's, as files, with their
        fingerprints."""
        printed = self.run_teams("--print-tasks").stdout.decode()
        files = {"built in": self.tasks_file(printed),
                 "event": self.tasks_file(translated(printed))}
        prints = {}
        for what, path in files.items():
            checked = self.run_teams("--check-tasks", path)
            self.assertEqual(checked.returncode, 0, checked.stderr)
            prints[what] = re.search(r"fingerprint: ([0-9a-f]{16})\n$", checked.stdout.decode())[1]
        return files, prints

    def start_kiosk(self, uri, tasks):
        """The game as a kiosk of `uri` with the tasks file `tasks`: it agrees
        on the tasks with the database at its start, then stops, as there is
        no display."""
        kiosk = tempfile.mkdtemp(dir=self.elsewhere)
        done = subprocess.run([GAME], cwd=kiosk, env=tool_environment(TOVAQUILL_TEAMS=uri,
                                                                      TOVAQUILL_TASKS=tasks),
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=30)
        self.assertEqual(done.returncode, 1, done.stderr)
        self.assertIn(b"display", done.stderr)

    def assertOneLine(self, done, status, *says):
        self.assertEqual(done.returncode, status, done.stderr)
        self.assertEqual(done.stdout, b"")
        lines = done.stderr.decode().splitlines()
        self.assertEqual(len(lines), 1, lines)
        self.assertTrue(lines[0].startswith("tovaquill-teams: "), lines[0])
        for words in says:
            self.assertIn(words, lines[0])

    # --- the report -----------------------------------------------------

    def test_report_from_a_database_is_the_save_files_report(self):
        uri = self.database(STANDARD)
        path = self.file(STANDARD)
        for how in ([], ["--csv"], ["--export"]):
            with self.subTest(how=how):
                expected = self.run_teams(*how, path)
                self.assertEqual(expected.returncode, 0, expected.stderr)
                for args, env in ((["--teams", uri], None), ([], environment(uri))):
                    before = self.state(uri)
                    done = self.run_teams(*how, *args, env=env)
                    self.assertEqual((done.returncode, done.stderr), (0, b""))
                    self.assertEqual(done.stdout, expected.stdout)
                    self.assertEqual(self.state(uri), before)

    def test_a_named_file_goes_before_the_variable(self):
        uri = self.database(STANDARD)
        done = self.run_teams("--export", self.file(b"0,7,0,1,\n"), env=environment(uri))
        self.assertEqual((done.returncode, done.stdout), (0, b"0,7,0,1,\n"))
        done = self.run_teams("--export", env=environment(""))
        self.assertEqual(done.returncode, 1, "an empty variable means the save file, here none")
        self.assertIn(b"savedat.bin", done.stderr)

    def test_a_team_made_by_a_kiosk_shows_at_its_task(self):
        uri = self.database(b"0,0,0,1,\n")
        CLUSTER.psql(self.names[uri], "UPDATE teams SET task_index = 2, task_counter = 2")
        done = self.run_teams("--teams", uri)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn("   1  angle      LOVERS        task 2 of 8\n", done.stdout.decode())

    def test_the_report_lists_the_conflicts_after_the_totals(self):
        # In local time: UTC here. CSV and save files keep their form.
        uri = self.database(STANDARD)
        CLUSTER.psql(self.names[uri], CONFLICTS)
        path = self.file(STANDARD)
        env = tool_environment(TZ="UTC")
        for how, after in (([], CONFLICT_LINES), (["--csv"], ""), (["--export"], "")):
            with self.subTest(how=how):
                expected = self.run_teams(*how, path).stdout
                before = self.state(uri)
                done = self.run_teams(*how, "--teams", uri, env=env)
                self.assertEqual((done.returncode, done.stderr), (0, b""))
                self.assertEqual(done.stdout, expected + after.encode())
                self.assertEqual(self.state(uri), before)

    def test_a_database_of_the_second_version_is_read_as_it_is(self):
        uri = self.database(tables=False)
        CLUSTER.psql(self.names[uri], VERSION_2)
        before = self.state(uri)
        cases = [
            # (what, arguments, what it prints)
            ("the report, without conflicts", [], self.run_teams(self.file(SAVE2)).stdout),
            ("no leases", ["--leases"], b"no kiosk holds leased code names\n"),
        ]
        for what, args, printed in cases:
            with self.subTest(what):
                done = self.run_teams(*args, "--teams", uri)
                self.assertEqual((done.returncode, done.stderr), (0, b""))
                self.assertEqual(done.stdout, printed)
                self.assertEqual(self.state(uri), before)

    def test_reading_changes_nothing_and_makes_no_tables(self):
        for how in ([], ["--csv"], ["--export"]):
            with self.subTest(how=how):
                uri = self.database(tables=False)
                done = self.run_teams(*how, "--teams", uri)
                self.assertOneLine(done, 1, "--teams", "no teams tables")
                self.assertEqual(self.state(uri), [["-"]], "the tables were made")

    # --- the event's tasks -------------------------------------------------

    def test_a_translated_event_is_named_in_its_words_from_any_directory(self):
        files, _ = self.event_tasks()
        uri = self.database(STANDARD)
        self.start_kiosk(uri, files["event"])
        self.assertEqual(CLUSTER.psql(self.names[uri], "SELECT tasks IS NOT NULL FROM teams_tasks"),
                         [["t"]], "the kiosk kept no text of its tasks")
        path = self.file(STANDARD)
        for how in ([], ["--csv"]):
            with self.subTest(how=how):
                # The save file's report with the event's file named is the oracle.
                expected = self.run_teams(*how, path,
                                          env=tool_environment(TOVAQUILL_TASKS=files["event"]))
                self.assertEqual(expected.returncode, 0, expected.stderr)
                self.assertIn(b"zebra", expected.stdout)
                before = self.state(uri)
                done = self.run_teams(*how, "--teams", uri)
                self.assertEqual((done.returncode, done.stderr), (0, b""))
                self.assertEqual(done.stdout, expected.stdout)
                self.assertEqual(self.state(uri), before)
        self.assertNotIn("tasks.toml", os.listdir(self.dir))
        with PageServer(BINARY, ["--teams", uri], cwd=self.dir) as page:
            with urllib.request.urlopen(page.url + "teams.json", timeout=10) as answer:
                teams = answer.read().decode()
            with urllib.request.urlopen(page.url + "story.json?name=ZEBRA", timeout=10) as answer:
                story = json.loads(answer.read())
        self.assertIn('"zebra"', teams)
        self.assertIn('"hormiga"', teams)
        self.assertNotIn('"angle"', teams)
        self.assertEqual(story["instruction"], "Cogeos de la mano un minuto.")

    def test_a_page_started_before_any_kiosk_says_it_names_teams_with_the_tasks_here(self):
        # The page takes its words once; before a kiosk records the event's
        # tasks (the import comes first) they are the ones here, and it says so.
        files, _ = self.event_tasks()
        for what, kiosk, warned in (("no kiosk yet", False, True), ("after a kiosk", True, False)):
            with self.subTest(what):
                uri = self.database(STANDARD)
                if kiosk:
                    self.start_kiosk(uri, files["event"])
                with PageServer(BINARY, ["--teams", uri, "--port", "0"], cwd=self.dir) as page:
                    with urllib.request.urlopen(page.url + "teams.json", timeout=10) as answer:
                        answer.read()
                    status, stderr = page.stop()
                self.assertEqual(status, 0, stderr)
                lines = stderr.splitlines()
                self.assertEqual(len(lines), 1 if warned else 0, lines)
                if warned:
                    self.assertIn("warning", lines[0])
                    self.assertIn("started again", lines[0])

    def test_a_tasks_file_of_other_tasks_is_refused(self):
        files, prints = self.event_tasks()
        uri = self.database(STANDARD)
        self.start_kiosk(uri, files["event"])
        kept = "SELECT fingerprint || ' ' || md5(tasks) FROM teams_tasks"
        before = (self.state(uri), CLUSTER.psql(self.names[uri], kept))
        other, event = files["built in"], files["event"]
        cases = [
            # (what, arguments, TOVAQUILL_TASKS, TOVAQUILL_TEAMS, exit status)
            ("the report", ["--teams", uri], other, None, 1),
            ("CSV", ["--csv", "--teams", uri], other, None, 1),
            ("the database from the environment", [], other, uri, 1),
            ("leases", ["--leases", "--teams", uri], other, None, 1),
            ("the page", ["serve", "--teams", uri, "--port", "0"], other, None, 1),
            ("a check", ["--check-tasks", other, "--teams", uri], None, None, 1),
            ("a check, the database from the environment", ["--check-tasks", other], None, uri,
             1),
            ("a check of TOVAQUILL_TASKS", ["--check-tasks", "--teams", uri], other, None, 1),
            ("the event's own file", ["--teams", uri], event, None, 0),
            ("a check of the event's own file", ["--check-tasks", event, "--teams", uri], None,
             None, 0),
        ]
        for what, args, tasks, teams, status in cases:
            with self.subTest(what):
                env = tool_environment(**{name: value for name, value in (
                    ("TOVAQUILL_TASKS", tasks), ("TOVAQUILL_TEAMS", teams)) if value})
                done = self.run_teams(*args, env=env)
                self.assertEqual(done.returncode, status, done.stderr)
                if status:
                    lines = done.stderr.decode().splitlines()
                    self.assertEqual(len(lines), 1, lines)
                    self.assertIn(prints["built in"], lines[0])
                    self.assertIn(prints["event"], lines[0])
                    if "--check-tasks" not in args:
                        self.assertEqual(done.stdout, b"")
                else:
                    self.assertEqual(done.stderr, b"")
                self.assertEqual((self.state(uri), CLUSTER.psql(self.names[uri], kept)), before)

    def test_a_database_that_keeps_only_the_fingerprint(self):
        # As kiosks of the version before left it: the tool names teams with
        # the tasks file here, and says so when it is not the recorded one.
        files, prints = self.event_tasks()
        uri = self.database(STANDARD)
        self.start_kiosk(uri, files["event"])
        CLUSTER.psql(self.names[uri], "UPDATE teams_tasks SET tasks = NULL")
        with open(files["event"], encoding="utf-8") as f:
            event = f.read()
        cases = [
            # (what, tasks.toml here, TOVAQUILL_TASKS, team 1 named, a warning)
            ("no file here", None, None, "angle", True),
            ("the event's file here", event, None, "zebra", False),
            ("another file here", translated(event).replace('"zebra",', '"zorro",'), None,
             "zorro", True),
            ("the event's file named", None, files["event"], "zebra", False),
        ]
        for what, here, tasks, team, warned in cases:
            with self.subTest(what):
                local = os.path.join(self.dir, "tasks.toml")
                if here is None:
                    if os.path.exists(local):
                        os.remove(local)
                else:
                    with open(local, "w", encoding="utf-8") as f:
                        f.write(here)
                env = tool_environment(TOVAQUILL_TASKS=tasks) if tasks else None
                for how in ([], ["--csv"]):
                    done = self.run_teams(*how, "--teams", uri, env=env)
                    self.assertEqual(done.returncode, 0, done.stderr)
                    self.assertIn(team, done.stdout.decode().splitlines()[1])
                    lines = done.stderr.decode().splitlines()
                    self.assertEqual(len(lines), 1 if warned else 0, lines)
                    if warned:
                        self.assertIn("warning", lines[0])
                        self.assertIn(prints["event"], lines[0])
        # A kiosk of this version that agrees brings the text; no file here.
        self.start_kiosk(uri, files["event"])
        done = self.run_teams("--teams", uri)
        self.assertEqual((done.returncode, done.stderr), (0, b""))
        self.assertIn("zebra", done.stdout.decode())

    # --- import and export -------------------------------------------------

    def test_the_standard_form_is_what_the_game_writes(self):
        done = self.run_teams("--export", self.file(STANDARD))
        self.assertEqual(done.stdout, STANDARD, "the sample is not in standard form")
        done = self.run_teams("--export", self.file(LOOSE))
        self.assertNotEqual(done.stdout, LOOSE, "the loose sample is in standard form")
        self.assertIn(b"\n0,400,0,1,\r\n", done.stdout)

    def test_import_and_export(self):
        # A save file in standard form comes back byte for byte; any other as
        # the file's own --export gives it.
        loose = self.run_teams("--export", self.file(LOOSE)).stdout
        cases = [
            # (what, database, file, status, exported afterwards, message)
            ("standard form, database without tables", None, STANDARD, 0, STANDARD, None),
            ("standard form, tables without teams", b"", STANDARD, 0, STANDARD, None),
            ("an empty file", None, b"", 0, b"", None),
            ("not the game's form", None, LOOSE, 0, loose, None),
            ("a database that holds teams", b"0,9,0,1,\n", STANDARD, 1, b"0,9,0,1,\n",
             "already holds teams"),
            ("a file that is not there", None, None, 1, None, "cannot read"),
        ]
        for what, existing, contents, status, exported, message in cases:
            with self.subTest(what):
                uri = self.database(existing, tables=existing is not None)
                path = self.file(contents) if contents is not None else self.dir + "/missing"
                before = self.state(uri)
                done = self.run_teams("--import", path, "--teams", uri)
                if status:
                    self.assertOneLine(done, status, message)
                    self.assertEqual(self.state(uri), before, "a refused import wrote")
                else:
                    self.assertEqual((done.returncode, done.stderr), (0, b""))
                    self.assertRegex(done.stdout.decode(), r"^imported \d+ teams from ")
                if exported is not None:
                    done = self.run_teams("--export", "--teams", uri)
                    self.assertEqual((done.returncode, done.stderr), (0, b""))
                    self.assertEqual(done.stdout, exported)

    # --- leased code names -------------------------------------------------

    def test_leases_are_listed_per_kiosk(self):
        uri = self.database(b"")
        CLUSTER.psql(self.names[uri], LEASES)
        before = (self.state(uri), CLUSTER.psql(self.names[uri], LEASED))
        done = self.run_teams("--leases", env=environment(uri))
        self.assertEqual((done.returncode, done.stderr), (0, b""))
        self.assertRegex(done.stdout.decode(),
                         r"^kiosk                             name    last heard      "
                         r"leased code names\n"
                         rf"{GONE}  -       never heard of  army\n"
                         rf"{HALL}  hall A  \d+ s ago  *arch apple2\n"
                         rf"{DOOR}  door    \d+ s ago  *arm\n$")
        self.assertEqual((self.state(uri), CLUSTER.psql(self.names[uri], LEASED)), before)
        # Named in the words of the tasks file here, as the report names teams.
        printed = self.run_teams("--print-tasks").stdout.decode()
        with open(os.path.join(self.dir, "tasks.toml"), "w") as f:
            f.write(printed.replace('"apple",', '"zebra",'))
        done = self.run_teams("--leases", "--teams", uri)
        self.assertIn(" arch zebra2\n", done.stdout.decode())
        CLUSTER.psql(self.names[uri], "DELETE FROM leases")
        done = self.run_teams("--leases", "--teams", uri)
        self.assertEqual((done.returncode, done.stdout), (0, b"no kiosk holds leased code names\n"))

    def test_giving_back_a_gone_kiosks_leases(self):
        none_held = "gave back no code name: no kiosk of that identity or name holds any"
        others = f"{GONE}:0,5 {DOOR}:0,4"  # the leases left, by kiosk
        cases = [
            # (what, kiosk, status, said, leases left and the first free place after)
            ("by identity", HALL, 0, f"gave back 2 code names leased to {HALL}", f"{others} 3"),
            ("by a name of its own", "hall A", 0, "gave back 2 code names leased to hall A",
             f"{others} 3"),
            ("a kiosk never heard of", GONE, 0, f"gave back 1 code name leased to {GONE}",
             f"{HALL}:0,3 {HALL}:2,2 {DOOR}:0,4 5"),
            ("a name two kiosks go by", "door", 1, "more than one kiosk", None),
            ("a kiosk that holds none", "name:door", 0, none_held, None),
            ("no such kiosk", "nobody", 0, none_held, None),
        ]
        for what, kiosk, status, said, left in cases:
            with self.subTest(what):
                uri = self.database(b"")
                CLUSTER.psql(self.names[uri], LEASES)
                before = CLUSTER.psql(self.names[uri], LEASED)
                done = self.run_teams("--give-back", kiosk, "--teams", uri)
                if status:
                    self.assertOneLine(done, status, said)
                else:
                    self.assertEqual((done.returncode, done.stderr), (0, b""))
                    self.assertEqual(done.stdout.decode(), said + "\n")
                self.assertEqual(CLUSTER.psql(self.names[uri], LEASED),
                                 [[left]] if left else before)

    # --- what is refused ---------------------------------------------------

    def test_settings_that_name_no_usable_database(self):
        nowhere = tempfile.mkdtemp(prefix="tovaquill-nosrv-")
        self.addCleanup(os.rmdir, nowhere)
        cases = [
            (["--teams", "nonsense"], None, 1, "not a PostgreSQL connection string"),
            (["--teams", "mysql://kiosk@host/teams"], None, 1, "not a PostgreSQL"),
            (["--teams", "postgresql://host/db?colour=red"], None, 1, "not a PostgreSQL"),
            ([], "nonsense", 1, "TOVAQUILL_TEAMS is not a PostgreSQL"),
            (["--teams", f"postgresql:///teams?host={nowhere}"], None, 1, "cannot connect"),
            (["--teams", CLUSTER.uri("no_such_database")], None, 1, "cannot connect"),
            (["--teams", f"postgresql:///postgres?host={CLUSTER.dir}&user=nobody_here"], None, 1,
             "cannot connect"),
            (["--import", "x.bin", "--teams", f"host={nowhere} dbname=teams"], None, 1,
             "cannot"),
            (["--teams"], None, 2, "needs a value"),
            (["--import"], None, 2, "needs a value"),
            (["--csv", "--export", "--teams", "dbname=x"], None, 2, "cannot go together"),
            (["--import", "x.bin", "y.bin", "--teams", "dbname=x"], None, 2, "--import"),
            (["--teams", "dbname=x", "savedat.bin"], None, 2, "not both"),
            (["--import", "x.bin"], None, 2, "needs a database"),
            (["--leases"], None, 2, "--leases needs a database"),
            (["--give-back", "hall"], None, 2, "--give-back needs a database"),
            (["--give-back"], None, 2, "needs a value"),
            (["--give-back", "", "--teams", "dbname=x"], None, 2, "identity or name"),
            (["--leases", "x.bin"], None, 2, "--leases takes no file"),
            (["--give-back", "hall", "x.bin"], "dbname=x", 2, "--give-back takes no file"),
            (["--leases", "--give-back", "hall"], "dbname=x", 2, "go alone"),
            (["--leases", "--csv", "--teams", "dbname=x"], None, 2, "go alone"),
            (["--leases", "--journal"], None, 2, "--journal takes no other option"),
            (["--leases", "--teams", "nonsense"], None, 1, "not a PostgreSQL"),
            (["--give-back", "hall"], "nonsense", 1, "TOVAQUILL_TEAMS is not a PostgreSQL"),
            (["--leases", "--teams", f"postgresql:///teams?host={nowhere}"], None, 1,
             "cannot connect"),
            (["--give-back", "hall", "--teams", f"host={nowhere} dbname=teams"], None, 1,
             "cannot connect"),
        ]
        with open(os.path.join(self.dir, "x.bin"), "wb") as f:
            f.write(STANDARD)
        for args, variable, status, says in cases:
            with self.subTest(args=args, variable=variable):
                done = self.run_teams(*args, env=environment(variable))
                self.assertEqual(done.returncode, status, done.stderr)
                self.assertEqual(done.stdout, b"")
                self.assertIn(says, done.stderr.decode().splitlines()[0])
                if status == 1:
                    self.assertOneLine(done, 1)

    def test_a_database_the_game_did_not_make_is_refused_untouched(self):
        cases = [
            ("newer schema", "UPDATE teams_meta SET schema_version = schema_version + 1",
             "newer"),
            ("another shape", "ALTER TABLE teams ADD COLUMN score integer", "other columns"),
            ("a stranger's table", "DROP TABLE teams_meta; DROP TABLE teams;"
             " CREATE TABLE teams (name text)", "did not make"),
        ]
        tables_and_teams = NO_TABLES_STATE + " || (SELECT count(*) FROM teams)"
        save = self.file(STANDARD)
        for what, change, says in cases:
            for args in (["--teams"], ["--export", "--teams"], ["--import", save, "--teams"],
                         ["--leases", "--teams"], ["--give-back", "hall", "--teams"]):
                with self.subTest(what=what, args=args):
                    uri = self.database(b"")
                    CLUSTER.psql(self.names[uri], change)
                    before = CLUSTER.psql(self.names[uri], tables_and_teams)
                    done = self.run_teams(*args, uri)
                    self.assertOneLine(done, 1, says)
                    self.assertEqual(CLUSTER.psql(self.names[uri], tables_and_teams), before)


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(f"usage: {sys.argv[0]} PATH-TO-tovaquill-teams")
    BINARY = os.path.abspath(sys.argv.pop())
    GAME = os.path.join(os.path.dirname(BINARY), "tovaquill")
    with PgCluster() as cluster:
        CLUSTER = cluster
        program = unittest.main(exit=False)
    sys.exit(0 if program.result.wasSuccessful() else 1)
