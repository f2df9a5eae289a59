"""A team store setting the game cannot use stops it at once, before anything
else: one line naming the setting and what failed, a plain failure status,
no save file, the database as it was, and not the missing display's message,
since the display is never tried. Each case runs the real game without a
display against a throwaway PostgreSQL cluster."""

import os
import sys
import tempfile
import time
import traceback

import harness
from harness import check

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
from pgcluster import PgCluster  # noqa: E402

# Everything the game could have written into a database.
STATE = ("SELECT coalesce((SELECT string_agg(c.relname::text || ':' || c.relkind::text, ','"
         " ORDER BY c.relname) FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace"
         " WHERE n.nspname = 'public'), '-') || '|' || coalesce((SELECT string_agg(t::text, ';')"
         " FROM teams t), '') || '|' || coalesce((SELECT string_agg(m::text, ';')"
         " FROM teams_meta m), '')")
STRANGER_STATE = "SELECT count(*) || ',' || (to_regclass('teams_meta') IS NULL) FROM teams"


def check_refused(game, says):
    status = game.wait_exit(timeout=20)
    check(status is not None, "the game kept running with a store it cannot use")
    check(status > 0, f"exit status {status}: expected a plain failure, not a signal or success")
    errors = game.errors()
    check(len(errors) == 1, f"expected exactly one line on stderr, got {errors}")
    check(errors[0].startswith("tovaquill: ") and "TOVAQUILL_TEAMS" in errors[0],
          f"the line must name TOVAQUILL_TEAMS: {errors[0]!r}")
    check(says in errors[0], f"the line must say {says!r}: {errors[0]!r}")
    check("secret" not in errors[0], f"the line gives a password away: {errors[0]!r}")
    check("display" not in errors[0] and "Allegro" not in errors[0],
          f"the display was tried before the store: {errors[0]!r}")
    check(game.lines() == [], f"no trace expected, got {game.lines()}")
    check(game.save_text() is None, "savedat.bin was written")
    left = sorted(os.listdir(game.workdir))
    check(left == ["wav", "xm"], f"the game wrote into its directory: {left}")


def main():
    binary, data_dir = harness.arguments()
    report = harness.report_tool(binary)
    began = time.monotonic()
    failed = []
    with PgCluster() as cluster, tempfile.TemporaryDirectory(prefix="tovaquill-nosrv-") as empty:
        def game_database(name, change):
            """A database the game has used, then changed behind its back."""
            uri = cluster.create_database(name)
            harness.import_teams(report, uri, "", cluster.dir)
            cluster.psql(name, "INSERT INTO teams (reserved, word_index, suffix, task_index)"
                               " VALUES (0, 0, 0, 1)")
            cluster.psql(name, change)
            return uri

        cluster.require_password("kiosk", "right-secret")
        cases = [
            # (what, setting, words the line must hold, database and query to compare)
            ("a value that is neither", lambda: "nonsense", "neither empty", None),
            ("another database's URI", lambda: "mysql://kiosk@host/teams", "neither empty", None),
            ("a failed log-in", lambda: f"postgresql:///postgres?host={cluster.dir}"
             "&user=nobody_here", 'role "nobody_here" does not exist', None),
            ("a wrong password", lambda: f"postgresql:///postgres?host={cluster.dir}"
             "&user=kiosk&password=wrong-secret", 'password authentication failed', None),
            ("no password given", lambda: f"postgresql:///postgres?host={cluster.dir}"
             "&user=kiosk", "no password supplied", None),
            ("a database that is not there", lambda: cluster.uri("no_such_database"),
             'database "no_such_database" does not exist', None),
            ("a teams table of another shape",
             lambda: game_database("shape", "ALTER TABLE teams ADD COLUMN score integer"),
             "other columns", ("shape", STATE)),
            ("a column gone", lambda: game_database("gone", "ALTER TABLE teams DROP COLUMN "
                                                    "task_counter"), "other columns",
             ("gone", STATE)),
            ("a newer schema version",
             lambda: game_database("newer", "UPDATE teams_meta SET schema_version"
                                  " = schema_version + 1"),
             "newer than this game's", ("newer", STATE)),
            ("a teams table the game did not make",
             lambda: game_database("stranger", "DROP TABLE teams_meta"), "did not make",
             ("stranger", STRANGER_STATE)),
            ("other tasks than the other kiosks show",
             lambda: game_database("tasks", "INSERT INTO teams_tasks (fingerprint)"
                                   " VALUES ('0123456789abcdef')"),
             "this kiosk's tasks", ("tasks", STATE + " || '|' || (SELECT string_agg(fingerprint,"
                                    " ',') FROM teams_tasks)")),
        ]
        # A server that does not answer is an outage, not a wrong setting: the
        # kiosk goes on to its display (here there is none) after one line.
        game = harness.Game(binary, data_dir, display=False,
                            env={"TOVAQUILL_TEAMS": f"postgresql:///teams?host={empty}"})
        try:
            game.start()
            check(game.wait_exit(timeout=30) == 1, "the game did not stop at the display")
            errors = [line for line in game.errors() if not line.startswith("ALSA")]
            check(len(errors) == 2 and "cannot be reached right now" in errors[0]
                  and "cannot start Allegro" in errors[1], f"unexpected stderr: {errors}")
            print("ok: a server that cannot be reached starts the kiosk in an outage")
        except Exception:
            traceback.print_exc()
            failed.append("a server that cannot be reached")
        finally:
            game.close()
        for what, setting, says, database in cases:
            game = harness.Game(binary, data_dir, display=False,
                                env={"TOVAQUILL_TEAMS": setting()})
            try:
                before = cluster.psql(*database) if database else None
                game.start()
                check_refused(game, says)
                if database:
                    after = cluster.psql(*database)
                    check(after == before, f"the database changed: {before} -> {after}")
                print(f"ok: {what}")
            except Exception:
                traceback.print_exc()
                print(f"stderr: {game.errors()}")
                print(f"FAILED: {what}")
                failed.append(what)
            finally:
                game.close()
    name = os.path.basename(sys.argv[0])
    if failed:
        print(f"FAIL {name}: {failed}")
        sys.exit(1)
    print(f"PASS {name} ({time.monotonic() - began:.1f} s)")


main()
