#!/usr/bin/env python3
"""Figures for the organiser's page (tovaquill-teams serve): the JSON answer's
time at 1k, 10k and 100k teams, from a save file and from a database on a
throwaway local cluster, and the time a fresh page in Debian's chromium takes
to show its totals at 100k teams. Two answer times: while a page polls (every
2 s, as the page does: the server's reader keeps the answer ready), and a
server's first answer, which waits for a whole read of the store (as after
10 s without a request). Prints figures and asserts nothing; run it by hand
after a build (about three minutes):
    python3 bench/organiser_page_bench.py build/tovaquill-teams
"""
import os
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "web"))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "support"))
from page_server import PageServer  # noqa: E402
from pgcluster import PgCluster  # noqa: E402

RUNS = 10
POLL = 2.0  # as the page polls
COLD_RUNS = 5
BROWSER_RUNS = 5


def generated_file(teams):
    """Teams spread over every task, finished ones among them, and now and
    then a damaged line."""
    lines = []
    for i in range(teams):
        if i % 5000 == 4999:
            lines.append("0,999,%d,1,\n" % i)
        else:
            lines.append("0,%d,%d,%d,\n" % (i % 200, i // 200, i % 30 - 1))
    return "".join(lines).encode()


def timed_answer(url):
    began = time.perf_counter()
    with urllib.request.urlopen(url + "teams.json") as response:
        size = len(response.read())
    return time.perf_counter() - began, size


def answer_times(tool, args):
    """(p50, longest) while polling, (p50, longest) of first answers, the size."""
    cold = []
    for _ in range(COLD_RUNS):
        with PageServer(tool, args) as server:
            took, size = timed_answer(server.url)
            cold.append(took)
    with PageServer(tool, args) as server:
        timed_answer(server.url)
        polled = []
        for _ in range(RUNS):
            time.sleep(POLL)
            polled.append(timed_answer(server.url)[0])
    return (statistics.median(polled), max(polled), statistics.median(cold), max(cold), size)


def browser_times(url, teams):
    done = subprocess.run(["node", os.path.join(HERE, "page_totals.js"), url, str(teams),
                           str(BROWSER_RUNS)], capture_output=True, text=True, check=True)
    times = [int(line) / 1000 for line in done.stdout.split()]
    return statistics.median(times), max(times)


def row(store, teams, figures):
    polled, polled_max, cold, cold_max, size = figures
    print("%-10s %8d %13.1f %13.1f %13.1f %13.1f %9.1f" % (
        store, teams, polled * 1000, polled_max * 1000, cold * 1000, cold_max * 1000,
        size / 1024), flush=True)


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: organiser_page_bench.py PATH-TO-tovaquill-teams")
    tool = os.path.abspath(sys.argv[1])
    print("load average: %.2f %.2f %.2f" % os.getloadavg())
    print("%-10s %8s %13s %13s %13s %13s %9s" % (
        "store", "teams", "polled p50 ms", "polled max ms", "first p50 ms", "first max ms",
        "JSON KiB"))
    shown = {}
    with tempfile.TemporaryDirectory(prefix="tovaquill-page-bench-") as work, \
            PgCluster() as cluster:
        for teams in (1000, 10000, 100000):
            path = os.path.join(work, "savedat-%d.bin" % teams)
            with open(path, "wb") as f:
                f.write(generated_file(teams))
            row("save file", teams, answer_times(tool, [path]))
            if teams == 100000:
                with PageServer(tool, [path]) as server:
                    shown["save file"] = browser_times(server.url, teams)
            uri = cluster.create_database("teams%d" % teams)
            subprocess.run([tool, "--import", path, "--teams", uri], check=True,
                           stdout=subprocess.DEVNULL)
            # As a long event leaves it: finish times, and eight kiosks.
            cluster.psql("teams%d" % teams,
                         "UPDATE teams SET finished_at = now() - id * interval '1 second'"
                         " WHERE task_index = -1 AND damaged_line IS NULL;"
                         "INSERT INTO kiosks (id, name, last_heard) SELECT md5(n::text),"
                         " 'kiosk ' || n, now() FROM generate_series(1, 8) n; ANALYZE")
            row("database", teams, answer_times(tool, ["--teams", uri]))
            if teams == 100000:
                with PageServer(tool, ["--teams", uri]) as server:
                    shown["database"] = browser_times(server.url, teams)
    print()
    print("a fresh page in chromium, 100,000 teams: navigation to totals shown "
          "(median / longest of %d)" % BROWSER_RUNS)
    for store, (median, longest) in shown.items():
        print("  %-10s %6.0f ms / %6.0f ms" % (store, median * 1000, longest * 1000))


if __name__ == "__main__":
    main()
