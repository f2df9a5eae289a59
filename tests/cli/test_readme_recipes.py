#!/usr/bin/env python3
"""The README's recipes for several kiosks and the organiser, taken out of
README.md and run as written (scripts/readme_recipes.py), on a throwaway
PostgreSQL cluster that checks passwords over TCP as Debian's does, with the
programs of this build installed in a temporary prefix: the event's
certificates made, the server's TLS settings and pg_hba lines as its recipe
writes them, the roles and what each may do, connections without TLS or to
a certificate of another authority or name refused, a kiosk's save file moved
into the database, the kiosk's game restarted on it over verified TLS, the
organiser's page over it, a back-up taken as the organiser and restored on a
new server, with its certificate from the same authority, that the kiosk then
plays on, and the operator word's setting reaching the game.

Stand-ins, as there is neither a database host nor a service manager here:
`dbhost` (and the new server `newhost`) is reached through libpq's PGHOSTADDR
(the URIs keep their host, so ~/.pgpass lines for it still match), `systemctl --user` is the shim of
scripts/recipe_shims, which starts the installed game under Xvfb as its unit
does, and `runuser -u postgres` is tests/support/recipe_shims/runuser. "As
kiosk" sets HOME alone: every user here is this one, with a home of its own.
The certificates go to the cluster's directory (TOVAQUILL_CA_DIR) rather than
/etc/tovaquill-ca, and the server's recipe, which writes /etc/postgresql, is
read rather than run: its conf.d file and pg_hba lines go to the cluster, the
network in them being 127.0.0.1.

Usage: test_readme_recipes.py BUILD_DIR
"""
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..", "..")
sys.path.insert(0, os.path.join(HERE, "..", "support"))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
sys.path.insert(0, os.path.join(ROOT, "scripts"))
import readme_recipes  # noqa: E402
from pgcluster import BIN, PgCluster  # noqa: E402
from xserver import end_group, start_xvfb  # noqa: E402

README = os.path.join(ROOT, "README.md")
BUILD = None
# Where the recipes put the event's authority, in each user's home.
CA_FILE = ".local/share/tovaquill/ca.crt"
# The passwords the recipes give, as written.
PASSWORDS = {"kiosk": "KIOSK-PASSWORD", "organiser": "ORGANISER-PASSWORD"}
# angle at task 3, ant finished, apple at task 1, arch2 at task 5.
SAVE = b"0,0,0,3,\n0,1,0,-1,\n0,2,0,1,\n0,3,2,5,\n"
NAMES = ["angle", "ant", "apple", "arch2"]
# What the server says to a write the organiser's role may not make.
REFUSED = ("permission denied", "in a read-only transaction")
WRITE = "refused"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def verified(role, home, host="dbhost"):
    """The recipes' connection string for `role`, verifying the server with
    the authority in `home`."""
    return (f"postgresql://{role}@{host}/tovaquill?sslmode=verify-full"
            f"&sslrootcert={home}/{CA_FILE}")


def server_recipe():
    """(the conf.d file, the pg_hba lines) that the db-server recipe writes."""
    text, _ = readme_recipes.extract(README, "db-server")
    conf = re.search(r"^cat > /etc/postgresql/15/main/conf\.d/tovaquill\.conf <<'EOF'\n(.*?)^EOF$",
                     text, re.M | re.S)
    hba = re.findall(r'^echo "(.*)" >> /etc/postgresql/15/main/pg_hba\.conf$', text, re.M)
    if not conf or not hba:
        raise AssertionError(f"the db-server recipe writes no conf.d file or pg_hba line:\n{text}")
    return conf.group(1), hba


class TcpCluster(PgCluster):
    """A throwaway cluster that also listens on 127.0.0.1 once set up as the
    db-server recipe sets up a server, where every role logs in with its
    password; the superuser still comes in through the socket without one."""

    def __init__(self):
        super().__init__()
        self.port = free_port()
        self.ca = None

    def start(self):
        self._run_pg_ctl(
            "-w", "-t", "30", "-o",
            f"-k {self.dir} -p {self.port} -c listen_addresses=127.0.0.1 -c fsync=off"
            " -c synchronous_commit=off -c full_page_writes=off", "start")

    def __enter__(self):
        super().__enter__()
        with open(f"{self.dir}/data/pg_hba.conf", "w") as f:
            f.write("local all all trust\n")
        self._run_pg_ctl("reload")
        # The event's certificates, where the server can read them.
        self.ca = os.path.join(self.dir, "ca")
        return self

    def serve_as_recipe(self):
        """The db-server recipe's settings, with this cluster's certificates,
        then a restart as the recipe's; listen_addresses on the command line
        goes before the file's."""
        conf, hba = server_recipe()
        os.makedirs(f"{self.dir}/data/conf.d", exist_ok=True)
        with open(f"{self.dir}/data/conf.d/tovaquill.conf", "w") as f:
            f.write(conf.replace("/etc/tovaquill-ca", self.ca))
        with open(f"{self.dir}/data/postgresql.conf", "a") as f:
            f.write("include_dir = 'conf.d'\n")
        with open(f"{self.dir}/data/pg_hba.conf", "a") as f:
            for line in hba:
                f.write(re.sub(r"\s\S+/\d+\s", " 127.0.0.1/32 ", line) + "\n")
        self.stop()
        self.start()

    def uri(self, name):
        return f"postgresql:///{name}?host={self.dir}&port={self.port}&user=postgres"


class Recipes(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="tovaquill-recipes-")
        cls.prefix = os.path.join(cls.work, "usr")
        subprocess.run(["cmake", "--install", BUILD, "--prefix", cls.prefix], check=True,
                       capture_output=True)
        # Ends with this process, even killed outright, and so does every
        # game on it, which the shim detaches as a service manager would.
        cls.xvfb, cls.display = start_xvfb()

    @classmethod
    def tearDownClass(cls):
        end_group(cls.xvfb)
        shutil.rmtree(cls.work, ignore_errors=True)

    def setUp(self):
        self.dir = tempfile.mkdtemp(dir=self.work)
        self.state = os.path.join(self.dir, "shim")
        os.makedirs(self.state)
        self.cluster = None
        self.server_name = None
        self.addCleanup(self.stop_games)

    def home(self, user):
        path = os.path.join(self.dir, user)
        os.makedirs(path, exist_ok=True)
        return path

    def extra(self):
        extra = {"RECIPE_SHIM_STATE": self.state, "RECIPE_SHIM_DISPLAY": self.display,
                 "RECIPE_SHIM_UNIT_PATH": os.path.join(self.prefix, "lib", "systemd", "user")}
        if self.cluster:
            extra.update(PGHOSTADDR="127.0.0.1", PGPORT=str(self.cluster.port),
                         RECIPE_SHIM_IMPORT="PGHOSTADDR PGPORT",
                         RECIPE_SHIM_PGHOST=self.cluster.dir)
        return extra

    def where(self, user, **more):
        return dict(home=self.home(user), extra={**self.extra(), **more},
                    shims=[os.path.join(ROOT, "scripts", "recipe_shims"),
                           os.path.join(HERE, "..", "support", "recipe_shims"),
                           os.path.join(self.prefix, "games")])

    def recipe(self, name, user, **more):
        status, out = readme_recipes.run(README, name, timeout=120, **self.where(user, **more))
        self.assertEqual(status, 0, f"recipe {name}:\n{out}")
        return out

    def systemctl(self, user, verb):
        return readme_recipes.execute(["systemctl", "--user", verb, "tovaquill"], timeout=120,
                                      **self.where(user))

    def stop_games(self):
        if os.path.isdir(os.path.join(self.dir, "kiosk")):
            self.systemctl("kiosk", "stop")
        shutil.rmtree(self.dir, ignore_errors=True)

    def game(self):
        """(pid, environment, trace, standard error) of the game the shim
        runs, waiting until its first attract screen shows; pid is None once
        it has ended."""
        user = os.environ.get("USER") or readme_recipes.pwd.getpwuid(os.geteuid()).pw_name
        shim = {what: os.path.join(self.state, f"{user}.{what}")
                for what in ("pid", "status", "stdout", "stderr")}
        with open(shim["pid"]) as f:
            pid = int(f.read())
        deadline = time.monotonic() + 30
        while True:
            with open(shim["stdout"]) as f:
                trace = f.read().splitlines()
            ended = os.path.exists(shim["status"])
            if "GS_INTRO_GAMENAME,0" in trace or ended or time.monotonic() > deadline:
                break
            time.sleep(0.1)
        with open(shim["stderr"]) as f:
            errors = [line for line in f.read().splitlines() if line.startswith("tovaquill")]
        if ended:
            return None, {}, trace, errors
        with open(f"/proc/{pid}/environ", "rb") as f:
            env = dict(item.decode().split("=", 1) for item in f.read().split(b"\0") if item)
        return pid, env, trace, errors

    def start_kiosk_game(self, save=None):
        """The kiosk's game as its session starts it, on `save` if given."""
        if save is not None:
            data = os.path.join(self.home("kiosk"), ".local", "share", "tovaquill")
            os.makedirs(data, exist_ok=True)
            with open(os.path.join(data, "savedat.bin"), "wb") as f:
                f.write(save)
        status, out = self.systemctl("kiosk", "start")
        self.assertEqual(status, 0, out)
        return self.game()

    def set_up_server(self, cluster, ca_recipe="db-ca", kept=None, name="dbhost"):
        """The cluster set up as step 1 sets up a server called `name`: its
        certificates made by `ca_recipe` (from the authority `kept`, a copy
        of another server's directory, if given), then the db-server recipe;
        the event's ca.crt handed to the kiosk user and the organiser as the
        README says."""
        if os.geteuid() != 0:
            self.skipTest("event_ca.sh gives the server's key to the postgres user, as root")
        self.cluster = cluster
        self.server_name = name
        if kept:
            shutil.copytree(kept, cluster.ca)
        root = self.home("root")
        shutil.copy(os.path.join(ROOT, "scripts", "event_ca.sh"), root)
        out = self.recipe(ca_recipe, "root", TOVAQUILL_CA_DIR=cluster.ca)
        self.assertIn(f"Copy to every kiosk: {cluster.ca}/ca.crt", out)
        cluster.serve_as_recipe()
        authority = os.path.join(cluster.ca, "ca.crt")
        shutil.copy(authority, self.home("kiosk"))
        for name in ("ca.crt", "page.crt", "page.key"):  # page.key keeps its mode 600
            if os.path.exists(os.path.join(cluster.ca, name)):
                shutil.copy(os.path.join(cluster.ca, name), self.home("organiser"))
        organiser = os.path.join(self.home("organiser"), CA_FILE)
        os.makedirs(os.path.dirname(organiser), exist_ok=True)
        shutil.copy(authority, organiser)

    def sql(self, role, statement, password=None, uri=None):
        """(psql's status, its output) of one statement as `role`, over TCP
        to the server by its name, verified, with the password given
        (default: the role's own); `uri` goes there another way."""
        uri = uri or (f"postgresql://{role}@{self.server_name}/tovaquill?sslmode=verify-full"
                      f"&sslrootcert={self.cluster.ca}/ca.crt")
        return readme_recipes.execute(
            [f"{BIN}/psql", "-X", "-A", "-t", "-v", "ON_ERROR_STOP=1", "-d", uri, "-c", statement],
            timeout=30, **self.where(role, PGPASSWORD=password or PASSWORDS[role]))

    def check_sql(self, cases):
        """Each (role, statement, True if it must work or else the refusal)."""
        for role, statement, works in cases:
            with self.subTest(role=role, statement=statement):
                status, out = self.sql(role, statement)
                self.assertEqual(status == 0, works is True, out)
                if works is not True:
                    self.assertTrue(any(refusal in out for refusal in REFUSED), out)

    def test_the_recipes_are_these(self):
        # Each is tried here or only in a pristine Debian
        # (scripts/check_fresh_debian.sh); one that neither knows is tried
        # by neither.
        found = {name: flags for name, (_, flags) in readme_recipes.recipes(README).items()}
        self.assertEqual(found, {
            "package": {"as": None, "serves": False},
            "kiosk": {"as": None, "serves": False},
            "operator-word": {"as": "kiosk", "serves": False},
            "db-install": {"as": None, "serves": False},
            "db-ca": {"as": None, "serves": False},
            "db-server": {"as": None, "serves": False},
            "db-roles": {"as": None, "serves": False},
            "db-move": {"as": "kiosk", "serves": False},
            "db-kiosk": {"as": "kiosk", "serves": False},
            "db-backup": {"as": "organiser", "serves": False},
            "db-restore-ca": {"as": None, "serves": False},
            "db-restore": {"as": None, "serves": False},
            "db-restore-kiosk": {"as": "kiosk", "serves": False},
            "organiser": {"as": None, "serves": True},
        })

    # --- several kiosks on one database ------------------------------------

    def test_a_kiosk_moves_to_the_database_and_the_organiser_reads_it(self):
        with TcpCluster() as cluster:
            self.set_up_server(cluster)
            pid, _, trace, _ = self.start_kiosk_game(SAVE)
            self.assertIsNotNone(pid, trace)
            self.assertEqual([f"loading line {n}" for n in NAMES], trace[:len(NAMES)])

            self.recipe("db-roles", "root")
            for role in PASSWORDS:
                with self.subTest(role=role, password="wrong"):
                    status, out = self.sql(role, "SELECT 1", password="wrong")
                    self.assertNotEqual(status, 0, out)
                    self.assertIn("password authentication failed", out)
            # With the right password, only TLS to the server the event's
            # authority vouches for, under the name it gives, gets in.
            other = os.path.join(self.dir, "other-ca")
            made = subprocess.run(["bash", os.path.join(ROOT, "scripts", "event_ca.sh"), "--dir",
                                   other, "--server", "dbhost"], capture_output=True, text=True)
            self.assertEqual(made.returncode, 0, made.stderr)
            base = "postgresql://kiosk@{}/tovaquill?sslmode={}"
            for uri, refusal in [
                (base.format("dbhost", "disable"), "no encryption"),
                (base.format("dbhost", f"verify-full&sslrootcert={other}/ca.crt"),
                 "certificate verify failed"),
                (base.format("localhost", f"verify-full&sslrootcert={cluster.ca}/ca.crt"),
                 'does not match host name "localhost"'),
            ]:
                with self.subTest(uri=uri):
                    status, out = self.sql("kiosk", "SELECT 1", uri=uri)
                    self.assertNotEqual(status, 0, out)
                    self.assertIn(refusal, out)
            self.assertEqual(self.sql("kiosk", "SELECT ssl FROM pg_stat_ssl"
                                               " WHERE pid = pg_backend_pid()")[1].strip(), "t")
            # Before the game has made its tables: the kiosk role makes
            # tables, and the organiser reads what it makes and writes nothing.
            self.check_sql([
                ("kiosk", "CREATE TABLE scratch (n integer); INSERT INTO scratch VALUES (1)",
                 True),
                ("organiser", "SELECT n FROM scratch", True),
                ("organiser", "INSERT INTO scratch VALUES (2)", WRITE),
                ("organiser", "BEGIN READ WRITE; INSERT INTO scratch VALUES (2); COMMIT", WRITE),
                ("organiser", "CREATE TABLE mine (n integer)", WRITE),
                ("kiosk", "DROP TABLE scratch", True),
            ])

            out = self.recipe("db-move", "kiosk")
            self.assertEqual(self.game()[0], None, f"the game still runs after db-move:\n{out}")
            kiosk_uri = verified("kiosk", self.home("kiosk"))
            status, exported = readme_recipes.execute(
                ["tovaquill-teams", "--teams", kiosk_uri, "--export"], timeout=30,
                **self.where("kiosk"))
            self.assertEqual((status, exported.encode()), (0, SAVE))
            # The tables the import made, as every kiosk makes them.
            self.check_sql([
                ("organiser", "SELECT count(*) FROM teams", True),
                ("organiser", "INSERT INTO teams (reserved, word_index, suffix, task_index)"
                              " VALUES (0, 9, 0, 1)", WRITE),
                ("organiser", "BEGIN READ WRITE; UPDATE teams SET task_index = 1; COMMIT", WRITE),
                ("organiser", "DELETE FROM teams", WRITE),
            ])
            self.assertEqual(self.sql("organiser", "SELECT count(*) FROM teams")[1].strip(),
                             str(len(NAMES)))

            self.recipe("db-kiosk", "kiosk")
            pid, env, trace, errors = self.game()
            self.assertIsNotNone(pid, f"the game on the database ended: {errors}")
            self.assertEqual((env.get("TOVAQUILL_TEAMS"), env.get("TOVAQUILL_KIOSK_NAME")),
                             (kiosk_uri, "hall"))
            self.assertEqual(sorted(n.split()[-1] for n in trace if n.startswith("loading line")),
                             NAMES, trace)
            self.assertEqual(errors, [])
            status, out = self.sql("kiosk", "SELECT string_agg(name, ',') FROM kiosks")
            self.assertEqual((status, out.strip()), (0, "hall"))

            with readme_recipes.serve(README, "organiser", timeout=60,
                                      **self.where("organiser")) as (address, printed):
                self.assertEqual(address, "http://127.0.0.1:8419", printed)
                code, body = readme_recipes.fetch(address, "/teams.json")
            self.assertEqual(code, 200, body)
            page = json.dumps(json.loads(body))
            for name in NAMES:
                self.assertIn(f'"{name}"', page)

    def kiosk_on_database(self):
        """The kiosk's save file moved into the database of the cluster in
        use, and its game started again on it, as the recipes do it."""
        pid, _, trace, _ = self.start_kiosk_game(SAVE)
        self.assertIsNotNone(pid, trace)
        self.set_up_server(self.cluster)
        self.recipe("db-roles", "root")
        self.recipe("db-move", "kiosk")
        self.recipe("db-kiosk", "kiosk")
        pid, _, trace, errors = self.game()
        self.assertIsNotNone(pid, f"the game on the database ended: {errors}")

    def as_user(self, user, *argv):
        status, out = readme_recipes.execute(list(argv), timeout=30, **self.where(user))
        self.assertEqual(status, 0, out)
        return out

    def test_a_back_up_taken_as_the_organiser_is_restored_on_a_new_server(self):
        organiser = self.home("organiser")
        descriptor = os.open(os.path.join(organiser, ".pgpass"), os.O_WRONLY | os.O_CREAT, 0o600)
        with os.fdopen(descriptor, "w") as f:
            f.write("dbhost:*:tovaquill:organiser:ORGANISER-PASSWORD\n"
                    "newhost:*:tovaquill:organiser:ORGANISER-PASSWORD\n")
        # A conflict and a story besides the teams: every row counter has
        # counted, and pg_dump reads each.
        story = ("INSERT INTO conflicts (kiosk, kiosk_name, word_index, suffix, welcome, from_task,"
                 " to_task, found_task, confirmed_at) VALUES ('k', 'hall', 0, 0, false, 3, 4, 5,"
                 " now()); INSERT INTO moves (team, kiosk, kiosk_name, welcome, from_task, to_task,"
                 " confirmed_at) SELECT min(id), 'k', 'hall', false, 2, 3, now() FROM teams")
        with TcpCluster() as old, TcpCluster() as new:
            self.cluster = old
            self.kiosk_on_database()
            old.psql("tovaquill", story)
            report = self.as_user("organiser", "tovaquill-teams", "--teams",
                                  verified("organiser", organiser))
            self.recipe("db-backup", "organiser")

            # The old server is lost; the new one is set up as the first was.
            old.kill()
            self.set_up_server(new, "db-restore-ca", kept=old.ca, name="newhost")
            self.recipe("db-roles", "root")
            shutil.copy(os.path.join(organiser, "tovaquill.dump"), self.home("root"))
            self.recipe("db-restore", "root")
            self.recipe("db-restore-kiosk", "kiosk")
            pid, env, trace, errors = self.game()
            self.assertIsNotNone(pid, f"the game on the restored database ended: {errors}")
            self.assertEqual(env.get("TOVAQUILL_TEAMS"),
                             verified("kiosk", self.home("kiosk"), "newhost"))
            self.assertEqual(sorted(n.split()[-1] for n in trace if n.startswith("loading line")),
                             NAMES, trace)
            self.assertEqual(errors, [])
            restored = verified("organiser", organiser, "newhost")
            self.assertEqual(self.as_user("organiser", "tovaquill-teams", "--teams", restored),
                             report, "the restored database is not the one backed up")
            self.assertEqual(self.sql("organiser", "SELECT count(*) FROM moves")[1].strip(), "1")
            self.check_sql([("organiser", "DELETE FROM moves", WRITE)])
            # As the kiosk user, the tool reads what the kiosk plays on, and says so.
            listed = self.as_user("kiosk", "tovaquill-teams")
            self.assertIn("newhost", listed.splitlines()[0])
            self.assertIn("teams-database", listed.splitlines()[0])
            self.assertEqual(listed.split("\n", 1)[1], report)
            # The restored database backs up as the first did, under the
            # name its certificate gives it.
            os.remove(os.path.join(organiser, "tovaquill.dump"))
            text, _ = readme_recipes.extract(README, "db-backup")
            self.assertIn("@dbhost/", text)
            self.as_user("organiser", "bash", "-e", "-c", text.replace("@dbhost/", "@newhost/"))
            self.assertTrue(os.path.getsize(os.path.join(organiser, "tovaquill.dump")))

    # --- the operator word --------------------------------------------------

    def test_the_operator_words_setting_reaches_the_game(self):
        pid, env, trace, _ = self.start_kiosk_game()
        self.assertIsNotNone(pid, trace)
        self.assertNotIn("TOVAQUILL_OPERATOR_WORD", env)
        self.recipe("operator-word", "kiosk")
        restarted, env, trace, errors = self.game()
        self.assertNotIn(restarted, (None, pid), trace)
        self.assertEqual(env.get("TOVAQUILL_OPERATOR_WORD"), "closingtime")
        self.assertIn("GS_INTRO_GAMENAME,0", trace)
        self.assertEqual(errors, [], "the game refused the word")


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(f"usage: {sys.argv[0]} BUILD_DIR")
    BUILD = os.path.abspath(sys.argv.pop())
    unittest.main()
