#!/usr/bin/env python3
"""Figures for tovaquill-teams on large save files: wall time of whole runs
(start-up, reading, report) for 1k, 10k and 100k teams, as a table and as CSV.
Not a test; run it by hand after a build:
    python3 bench/teams_report_bench.py build/tovaquill-teams
"""
import os
import statistics
import subprocess
import sys
import tempfile
import time

RUNS = 7


def generated_file(teams):
    """A file as a long-running kiosk leaves it: names handed out in order,
    teams spread over every task, now and then a damaged or CR LF line."""
    lines = []
    for i in range(teams):
        if i % 5000 == 4999:
            lines.append("0,999,%d,1,\n" % i)
        elif i % 3000 == 2999:
            lines.append("0,%d,%d,3,\r\n" % (i % 200, i // 200))
        else:
            lines.append("0,%d,%d,%d,\n" % (i % 200, i // 200, i % 30 - 1))
    return "".join(lines).encode()


def timed_runs(binary, args, cwd):
    times = []
    for _ in range(RUNS):
        start = time.perf_counter()
        subprocess.run([binary] + args, cwd=cwd, stdout=subprocess.DEVNULL, check=True)
        times.append(time.perf_counter() - start)
    return min(times), statistics.median(times)


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: teams_report_bench.py PATH-TO-tovaquill-teams")
    binary = os.path.abspath(sys.argv[1])
    print("%8s %12s %12s %12s %12s %10s" % ("teams", "table best", "table median", "csv best",
                                           "csv median", "file KiB"))
    with tempfile.TemporaryDirectory(prefix="tovaquill-teams-bench-") as work:
        for teams in (1000, 10000, 100000):
            path = os.path.join(work, "savedat.bin")
            with open(path, "wb") as f:
                f.write(generated_file(teams))
            table = timed_runs(binary, [], work)
            csv = timed_runs(binary, ["--csv"], work)
            print("%8d %11.4fs %11.4fs %11.4fs %11.4fs %10d" %
                  (teams, table[0], table[1], csv[0], csv[1], os.path.getsize(path) // 1024))


if __name__ == "__main__":
    main()
