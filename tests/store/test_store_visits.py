"""Eight kiosks, one database, 10,000 random visits; then the database must be
exactly what a replay of the kiosks' own logs gives: no team lost, no code
name twice, every confirmation counted once. With a disruption, a third of
the way in the server is stopped (refusing), or frozen (silent, past every
kiosk's own time-outs) and thawed, or frozen and thawed as after a crash
(what it had not committed, gone): every kiosk must carry on, reconnect,
and lose nothing it confirmed.

    test_store_visits.py STORE_VISITS steady|outage|freeze|freeze_crash
"""

import collections
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
from pgcluster import PgCluster  # noqa: E402

KIOSKS = 8
VISITS = 10_000

# How each disruption begins and ends, and how long it lasts at least and at
# most (in seconds; a stop ends early once the kiosks have logged another
# fifteenth of the visits). A freeze outlasts the kiosks' 6 s wait for an
# answer, so that they give up on statements the server then runs, or, after
# a crash, never runs.
Disruption = collections.namedtuple("Disruption", "begin end least most")
DISRUPTIONS = {
    "steady": None,
    "outage": Disruption(lambda c: c.stop(), lambda c: c.start(), 0, 3),
    "freeze": Disruption(lambda c: c.freeze(), lambda c: c.thaw(), 8, 8),
    "freeze_crash": Disruption(lambda c: c.freeze(), lambda c: c.thaw(crash=True), 8, 8),
}


def fail(message):
    print("FAIL:", message)
    sys.exit(1)


def log_lines(logs):
    total = 0
    for path in logs:
        try:
            with open(path, encoding="ascii") as log:
                total += sum(1 for _ in log)
        except FileNotFoundError:
            pass
    return total


def run_kiosks(program, uri, workdir, cluster, disruption):
    logs = [os.path.join(workdir, f"kiosk{k}.log") for k in range(KIOSKS)]
    errs = [open(os.path.join(workdir, f"kiosk{k}.err"), "w+", encoding="utf-8")
            for k in range(KIOSKS)]
    kiosks = [subprocess.Popen([program, uri, str(k), str(VISITS // KIOSKS), str(1000 + k),
                                logs[k]], stdout=subprocess.DEVNULL, stderr=errs[k])
              for k in range(KIOSKS)]
    began_at = None
    over = disruption is None
    try:
        while any(kiosk.poll() is None for kiosk in kiosks):
            if not over:
                lines = log_lines(logs)
                if began_at is None and lines >= VISITS // 3:
                    disruption.begin(cluster)
                    began_at = time.monotonic()
                elif began_at is not None:
                    lasted = time.monotonic() - began_at
                    if lasted >= disruption.most or (lasted >= disruption.least and
                                                     lines >= VISITS * 2 // 5):
                        disruption.end(cluster)
                        over = True
            time.sleep(0.02)
    finally:
        for kiosk in kiosks:
            if kiosk.poll() is None:
                kiosk.kill()
    if not over:
        fail("the kiosks finished before the disruption was over")
    stderr = []
    for k, (kiosk, err) in enumerate(zip(kiosks, errs)):
        err.seek(0)
        stderr.append(err.read())
        if kiosk.returncode != 0:
            fail(f"kiosk {k} exited with {kiosk.returncode}: {stderr[-1]}")
    return logs, stderr


def replay(logs, dumped):
    """Each team's task and counter after the logged moves. A welcome the
    server did not answer in time may have been made all the same, once it
    went on: a team no log welcomed is taken for one of those, at the first
    task of a failed welcome, each failed welcome standing for one team."""
    first = {}
    failed = collections.Counter()
    moves = {}
    for path in logs:
        with open(path, encoding="ascii") as log:
            lines = [line.split() for line in log]
        if not lines or lines[-1][0] != "finished":
            fail(f"{path} does not end with its last visit")
        for words in lines:
            if words[0] == "welcome":
                if words[1] in first:
                    fail(f"{words[1]} welcomed twice")
                first[words[1]] = int(words[2])
            elif words[0] == "welcome-failed":
                failed[int(words[1])] += 1
            elif words[0] in ("confirm", "partner"):
                name, start, end = words[1], int(words[2]), int(words[3])
                if moves.setdefault((name, start), end) != end:
                    fail(f"{name} moved from task {start} to two different tasks")
    late = sorted(set(dumped) - set(first))
    for name in late:
        starts = {start for n, start in moves if n == name}
        starts -= {end for (n, _), end in moves.items() if n == name}
        start = starts.pop() if len(starts) == 1 else dumped[name] if not starts else None
        if start is None or failed[start] == 0:
            fail(f"{name} is a team no kiosk welcomed, and no failed welcome explains it")
        failed[start] -= 1
        first[name] = start
    state = {}
    for name, task in first.items():
        counter = 1
        while (name, task) in moves:
            task = moves.pop((name, task))
            counter += 1
        state[name] = (task, counter)
    if moves:
        fail(f"confirmations of tasks their teams never reached: {sorted(moves)[:5]}")
    return state, len(late), sum(failed.values())


def main():
    program, mode = sys.argv[1], sys.argv[2]
    disruption = DISRUPTIONS[mode]
    with PgCluster() as cluster, tempfile.TemporaryDirectory(prefix="tovaquill-visits-") as work:
        uri = cluster.create_database("teams")
        # The throwaway cluster acknowledges commits before writing them, which
        # a crash of the server would then lose: no kiosk could help that.
        cluster.psql("teams", "ALTER DATABASE teams SET synchronous_commit = on")
        logs, stderr = run_kiosks(program, uri, work, cluster, disruption)
        for k, text in enumerate(stderr):
            if "progress not written" in text:
                fail(f"kiosk {k} lost confirmed progress: {text}")
        dump = subprocess.run([program, uri, "--dump"], check=True, capture_output=True,
                              text=True).stdout.split("\n")
        teams = [line.split() for line in dump if line]
        names = [name for name, _, _ in teams]
        if len(set(names)) != len(names):
            fail("a code name is held by two teams")
        expected, late, unmade = replay(logs, {name: int(task) for name, task, _ in teams})
        if set(names) != set(expected):
            fail(f"teams lost {sorted(set(expected) - set(names))[:5]},"
                 f" teams not welcomed {sorted(set(names) - set(expected))[:5]}")
        for name, task, counter in teams:
            if (int(task), int(counter)) != expected[name]:
                fail(f"{name} is at task {task}, counter {counter}; the logs give"
                     f" {expected[name]}")
        # Names are handed out densely, to teams or as leases to kiosks; a
        # team taken back (made after its kiosk stopped waiting) frees its
        # name for the next welcome, which may not come.
        places = cluster.psql(
            "teams", "SELECT count(*), max(place) + 1 FROM (SELECT suffix * 200 + word_index"
                     " AS place FROM teams UNION ALL SELECT suffix * 200 + word_index FROM"
                     " leases) AS names")[0]
        gone = int(cluster.psql("teams", "SELECT count(*) FROM teams_gone")[0][0])
        if not int(places[0]) <= int(places[1]) <= int(places[0]) + gone:
            fail(f"{places[0]} teams and leases, but names up to place {places[1]}:"
                 " a name skipped")
        moved = sum(counter - 1 for _, counter in expected.values())
        outages = sum("cannot be reached right now" in text for text in stderr)
        back = sum("can be used again" in text for text in stderr)
        print(f"{len(teams)} teams, {moved} confirmations counted once;"
              f" kiosks that saw the outage: {outages}, saw it end: {back};"
              f" welcomes not answered: {late} made all the same, {unmade} not made")
        if disruption and (outages == 0 or back != outages):
            fail("the outage was not reported once and its end once by every kiosk that saw it")


if __name__ == "__main__":
    main()
