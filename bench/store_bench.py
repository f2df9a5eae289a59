"""Figures for the PostgreSQL team store on a throwaway local cluster: start-up
of a kiosk with 100,000 teams in the database to its first loading line; the
game itself, on a private Xvfb, from exec to its first "GS_INTRO_GAMENAME,0"
line with 100,000 teams in the database and with none (median of 5 each, on a
pipe drained as fast as the game fills it); and the p99 of welcome, log in and
confirm with 8 kiosk processes at once, at 10k and at 100k teams, and with 32
at 100k: each kiosk asking back to back (the most the database can be
asked), and at one visit a second each (players take ten seconds and more
over a visit, so this is still far busier than a real event). Every kiosk
loads its teams before any starts its visits. Prints figures; asserts
nothing.

    cmake --build build --target tovaquill store_visits
    python3 bench/store_bench.py --build build
    python3 bench/store_bench.py --build build --only visits   # the visits alone
    python3 bench/store_bench.py --build build --only visits \
        --runs 8x10000,8x100000,8x1000000,32x10000,32x100000,32x1000000   # the copy's size
    python3 bench/store_bench.py --build build --only visits --tls --runs 8x100000   # TLS's cost
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import socket
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "support"))
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "e2e"))
import harness  # noqa: E402
from pgcluster import PgCluster  # noqa: E402
from run_benchmarks import (fmt_load, game_workdir, load_average,  # noqa: E402
                            time_to_first_trace)

STARTUP_RUNS = 5
# Kiosk processes at once, the teams already in the database, and each
# kiosk's pause between two visits in milliseconds.
VISIT_RUNS = [(8, 10_000, 0), (8, 100_000, 0), (32, 100_000, 0), (8, 100_000, 1000),
              (32, 100_000, 1000)]


def fill(cluster, program, name, teams):
    uri = cluster.create_database(name)
    # The tables; the kiosk's files it leaves go with the cluster's directory.
    subprocess.run([program, uri, "--load"], check=True, capture_output=True, cwd=cluster.dir)
    cluster.psql(name, "INSERT INTO teams (reserved, word_index, suffix, task_index)"
                       f" SELECT 0, g % 200, g / 200, g % 29 FROM generate_series(0, {teams - 1}) g;"
                       f" UPDATE teams_meta SET first_free = {teams}")
    cluster.psql(name, "VACUUM ANALYZE teams")
    return uri


def first_line_seconds(program, uri, cwd):
    start = time.monotonic()
    kiosk = subprocess.Popen([program, uri, "--load"], stdout=subprocess.PIPE, cwd=cwd)
    kiosk.stdout.readline()
    first = time.monotonic() - start
    kiosk.stdout.read()
    kiosk.wait()
    return first, time.monotonic() - start


def game_startup(game, data, uris):
    """Median wall and CPU seconds to the first trace line for each database."""
    server, display = harness.start_xvfb()
    workdir = game_workdir(data)
    try:
        results = {}
        for label, (uri, teams) in uris.items():
            runs = [time_to_first_trace(game, workdir, display, {"TOVAQUILL_TEAMS": uri})
                    for _ in range(STARTUP_RUNS)]
            wrong = [r[2] for r in runs if r[2] != teams]
            if wrong:
                raise RuntimeError(f"{label}: {wrong[0]} loading lines before the first trace"
                                   f" line, not {teams}")
            results[label] = (statistics.median(r[0] for r in runs),
                              statistics.median(r[1] for r in runs), [r[0] for r in runs])
        return results
    finally:
        harness.end_group(server)
        shutil.rmtree(workdir, ignore_errors=True)


def p99(values):
    values = sorted(values)
    return values[min(len(values) - 1, int(len(values) * 0.99))] if values else float("nan")


def visits(program, uri, work, kiosk_count, per_kiosk, pause_ms):
    work = tempfile.mkdtemp(dir=work)  # each run's own logs, times and start files
    kiosks = [subprocess.Popen([program, uri, str(k), str(per_kiosk), str(7 + k),
                                f"{work}/k{k}.log", "--times", f"{work}/k{k}.times", "--pause",
                                str(pause_ms)], stderr=subprocess.DEVNULL)
              for k in range(kiosk_count)]
    # Every kiosk up and its teams loaded before any visit starts.
    while not all(os.path.exists(f"{work}/k{k}.times.ready") or kiosks[k].poll() is not None
                  for k in range(kiosk_count)):
        time.sleep(0.05)
    for k in range(kiosk_count):
        open(f"{work}/k{k}.times.go", "w").close()
    for kiosk in kiosks:
        kiosk.wait()
    times = {"welcome": [], "login": [], "confirm": []}
    for k in range(kiosk_count):
        with open(f"{work}/k{k}.times", encoding="ascii") as f:
            for line in f:
                kind, ms = line.split()
                times[kind].append(float(ms))
    return times


def serve_tls(cluster, work):
    """The cluster on TCP too, on a port of its own, with TLS from a
    throwaway authority: the kiosks' URIs over plain TCP and over verified
    TLS, for the same database name."""
    sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "web"))
    from throwaway_ca import ThrowawayCA  # noqa: E402
    ca = ThrowawayCA(os.path.join(work, "ca"))
    cert, key = ca.issue("server", ["DNS:localhost", "IP:127.0.0.1"])
    for path in (cert, key):
        target = os.path.join(cluster.dir, os.path.basename(path))
        shutil.copy(path, target)
        if os.geteuid() == 0:
            shutil.chown(target, "postgres", "postgres")
        os.chmod(target, 0o600)
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        port = probe.getsockname()[1]
    cluster.psql("postgres", "ALTER SYSTEM SET ssl = on")
    cluster.psql("postgres", f"ALTER SYSTEM SET ssl_cert_file = '{cluster.dir}/server.crt'")
    cluster.psql("postgres", f"ALTER SYSTEM SET ssl_key_file = '{cluster.dir}/server.key'")
    cluster.psql("postgres", f"ALTER SYSTEM SET port = {port}")
    cluster.listen_addresses = "127.0.0.1"
    cluster.stop()
    cluster.start()
    base = cluster.uri
    cluster.uri = lambda name: base(name) + f"&port={port}"
    return {"plain TCP": lambda name: f"postgresql://postgres@127.0.0.1:{port}/{name}"
                                      "?sslmode=disable",
            "verified TLS": lambda name: f"postgresql://postgres@localhost:{port}/{name}"
                                         f"?sslmode=verify-full&sslrootcert={ca.crt}"}


def connect_ms(uri, runs=20):
    """Median milliseconds of a connection and one statement (psql's own start
    included, the same for both)."""
    times = []
    for _ in range(runs):
        began = time.monotonic()
        subprocess.run([os.path.join("/usr/lib/postgresql/15/bin", "psql"), "-X", "-q", "-d", uri,
                        "-c", "SELECT 1"], check=True, capture_output=True)
        times.append((time.monotonic() - began) * 1000)
    return statistics.median(times)


def startup(args, cluster, program, game):
    big = fill(cluster, program, "teams_100k", 100_000)
    runs = [first_line_seconds(program, big, cluster.dir) for _ in range(5)]
    print("store_visits start-up, 100,000 teams: first loading line"
          f" {statistics.median(r[0] for r in runs) * 1000:.0f} ms,"
          f" all loaded {statistics.median(r[1] for r in runs) * 1000:.0f} ms (median of 5,"
          " process start and connection included)")
    empty = fill(cluster, program, "teams_empty", 0)
    load_before = load_average()
    results = game_startup(game, args.data, {"100,000 teams in the database": (big, 100_000),
                                             "empty database": (empty, 0)})
    load_after = load_average()
    for label, (wall, cpu, walls) in results.items():
        print(f"game start-up to its first trace line, {label}: {wall:.3f} s (median of"
              f" {STARTUP_RUNS}: {' '.join(f'{w:.3f}' for w in walls)}; CPU {cpu:.3f} s)")
    print(f"load average before and after the game start-ups: {fmt_load(load_before)}"
          f" / {fmt_load(load_after)}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build")
    parser.add_argument("--game", help="the game (default: BUILD/tovaquill)")
    parser.add_argument("--data", default=os.path.join(os.path.dirname(__file__), "..", "data"),
                        help="the directory holding wav/ and xm/")
    parser.add_argument("--visits", type=int, default=500, help="per kiosk, back to back")
    parser.add_argument("--paced-visits", type=int, default=60,
                        help="per kiosk, at one a second")
    parser.add_argument("--only", choices=("startup", "visits"), help="one part alone")
    parser.add_argument("--tls", action="store_true",
                        help="the visits' runs over plain TCP and over verified TLS side by side,"
                             " with each one's connect time")
    parser.add_argument("--runs", help="the visits' runs instead of the usual ones, each"
                        " KIOSKSxTEAMS or KIOSKSxTEAMS@PAUSE_MS, comma-separated:"
                        " 8x10000,8x1000000 sets the copy's size side by side")
    args = parser.parse_args()
    runs = VISIT_RUNS
    if args.runs:
        runs = []
        for run in args.runs.split(","):
            size, _, pause = run.partition("@")
            kiosks, _, teams = size.partition("x")
            runs.append((int(kiosks), int(teams), int(pause or 0)))
    program = os.path.join(args.build, "tests", "store_visits")
    game = os.path.abspath(args.game or os.path.join(args.build, "tovaquill"))
    print(f"load average at start: {fmt_load(load_average())}")
    with PgCluster() as cluster, tempfile.TemporaryDirectory() as work:
        if args.only != "visits":
            startup(args, cluster, program, game)
        ways = serve_tls(cluster, work) if args.tls else {"": None}
        if args.only != "startup":
            for kiosk_count, teams, pause_ms in runs:
                name = f"teams_visits_{kiosk_count}_{teams}_{pause_ms}"
                local = fill(cluster, program, name, teams)
                for way, uri_of in ways.items():
                    uri = uri_of(name) if uri_of else local
                    said = f", {way} (connect and a statement: {connect_ms(uri):.1f} ms)" \
                        if uri_of else ""
                    count = args.paced_visits if pause_ms else args.visits
                    times = visits(program, uri, work, kiosk_count, count, pause_ms)
                    figures = ", ".join(f"{kind} p99 {p99(values):.1f} ms (median"
                                        f" {statistics.median(values):.1f}, n={len(values)})"
                                        for kind, values in times.items())
                    pace = f"{pause_ms} ms apart" if pause_ms else "back to back"
                    print(f"{kiosk_count} kiosks at once, {teams:,} teams, visits {pace}{said}:"
                          f" {figures}; load average after: {fmt_load(load_average())}")
                    sys.stdout.flush()


if __name__ == "__main__":
    main()
