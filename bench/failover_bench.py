"""Figures for a database with a synchronous standby, on throwaway local
clusters (the standby's copy goes over a Unix socket, not a network):

- failover: 8 kiosks (store_visits, one visit a second each, as busy players
  keep a kiosk) on a primary with 100,000 teams and its synchronous standby,
  both named; the primary killed, the standby promoted at once or after a
  while; for each kiosk the time from the kill, and from the promotion, to
  its first write on the promoted standby (a team welcomed or a move, merged
  or not, by the rows' server time), and how long the promotion took;
- the price of the standby: the p99 of welcome, log in and confirm with 8
  kiosks asking back to back at 100,000 teams on a primary alone as the
  tests run it (commits acknowledged before they are written), alone with
  synchronous commits, and with a synchronous standby.

Prints figures; asserts nothing.

    cmake --build build --target store_visits
    python3 bench/failover_bench.py --build build
"""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "support"))
from pgcluster import PgCluster  # noqa: E402
from run_benchmarks import fmt_load, load_average  # noqa: E402
from store_bench import fill, p99, visits  # noqa: E402

KIOSKS = 8
TEAMS = 100_000
# Seconds from the kiosks' start together to the kill, and the operator's
# delays from the kill to the promotion.
KILL_AFTER = 5
PROMOTE_AFTER = [0, 10]
# Seconds the kiosks visit on after the promotion.
VISIT_ON = 20


def identity(log):
    with open(f"{log}.identity", encoding="ascii") as f:
        return f.readline().split()[1]


def failover(program, work, delay):
    """Each kiosk's first write on the promoted standby (seconds since the
    epoch, None for none), and when the primary was killed, the promotion
    asked for and done."""
    work = tempfile.mkdtemp(dir=work)
    with PgCluster(synchronous_commit=True) as primary, primary.standby("replica") as standby:
        fill(primary, program, "teams", TEAMS)
        standby.catch_up()
        both = PgCluster.uri_of([primary, standby], "teams")
        per_kiosk = KILL_AFTER + delay + VISIT_ON
        logs = [f"{work}/k{k}.log" for k in range(KIOSKS)]
        kiosks = [subprocess.Popen([program, both, str(k), str(per_kiosk), str(11 + k), logs[k],
                                    "--times", f"{logs[k]}.times", "--pause", "1000"],
                                   stderr=subprocess.DEVNULL) for k in range(KIOSKS)]
        try:
            while not all(os.path.exists(f"{log}.times.ready") for log in logs):
                if any(kiosk.poll() is not None for kiosk in kiosks):
                    raise RuntimeError("a kiosk ended before its visits")
                time.sleep(0.05)
            for log in logs:
                open(f"{log}.times.go", "w").close()
            time.sleep(KILL_AFTER)
            killed = time.time()
            primary.kill()
            time.sleep(delay)
            asked = time.time()
            standby.promote()
            promoted = time.time()
            for kiosk in kiosks:
                kiosk.wait()
        finally:
            for kiosk in kiosks:
                if kiosk.poll() is None:
                    kiosk.kill()
        first = dict(standby.psql("teams", "SELECT kiosk, extract(epoch FROM min(written_at))"
                                           f" FROM moves WHERE written_at >= to_timestamp({asked})"
                                           " GROUP BY kiosk"))
        writes = [float(first[identity(log)]) if identity(log) in first else None
                  for log in logs]
    return writes, killed, asked, promoted


def show(values):
    return " ".join("-" if v is None else f"{v:.2f}" for v in values)


def price(program, work, visit_count):
    """The visits' times on a primary alone (as the tests run it, and with
    synchronous commits) and with a synchronous standby."""
    setups = [("primary alone, commits acknowledged before written", False, False),
              ("primary alone, synchronous commits", True, False),
              ("primary and a synchronous standby", True, True)]
    for label, synchronous, standby in setups:
        with PgCluster(synchronous_commit=synchronous) as primary:
            if standby:
                with primary.standby("replica"):
                    uri = fill(primary, program, "teams", TEAMS)
                    times = visits(program, uri, work, KIOSKS, visit_count, 0)
            else:
                uri = fill(primary, program, "teams", TEAMS)
                times = visits(program, uri, work, KIOSKS, visit_count, 0)
        figures = ", ".join(f"{kind} p99 {p99(values):.1f} ms (median"
                            f" {statistics.median(values):.1f}, n={len(values)})"
                            for kind, values in times.items())
        print(f"{label}: {KIOSKS} kiosks back to back, {TEAMS:,} teams: {figures};"
              f" load average after: {fmt_load(load_average())}")
        sys.stdout.flush()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build")
    parser.add_argument("--visits", type=int, default=500, help="per kiosk, back to back")
    parser.add_argument("--only", choices=("failover", "price"),
                        help="the failover or the price alone")
    args = parser.parse_args()
    program = os.path.abspath(os.path.join(args.build, "tests", "store_visits"))
    print(f"load average at start: {fmt_load(load_average())}")
    with tempfile.TemporaryDirectory() as work:
        if args.only != "price":
            for delay in PROMOTE_AFTER:
                writes, killed, asked, promoted = failover(program, work, delay)
                from_kill = [w - killed if w else None for w in writes]
                # The rows' time is their transaction's start, which may come
                # before pg_ctl has seen the promotion through.
                from_promotion = [w - asked if w else None for w in writes]
                done = [v for v in from_kill if v is not None]
                print(f"failover, promoted {delay} s after the kill (the promotion took"
                      f" {promoted - asked:.2f} s): first write on the promoted standby, per"
                      f" kiosk, from the kill {show(from_kill)} s, from the request to promote"
                      f" {show(from_promotion)} s; median from the kill"
                      f" {statistics.median(done) if done else float('nan'):.2f} s, last"
                      f" {max(done) if done else float('nan'):.2f} s ({len(done)} of {KIOSKS}"
                      f" kiosks wrote); load average after: {fmt_load(load_average())}")
                sys.stdout.flush()
        if args.only != "failover":
            price(program, work, args.visits)


if __name__ == "__main__":
    main()
