"""The event's database fails over to its standby and the kiosks follow.

A primary with a synchronous streaming standby; four kiosks name both, the
primary first, as operators set them up, and a fifth names only the
standby, which takes no writes: it starts all the same, as in an outage,
and waits for its database. A third of the way into the four kiosks' visits
the primary is lost, killed at once or gone silent (its machine cut off),
and, once every kiosk has played on without it for a while, the standby is
promoted. Every kiosk must find the new primary by itself and finish, the
fifth one too; then the promoted standby must hold exactly what a replay of
the kiosks' logs gives (the oracle of test_store_visits.py: no team lost, no
code name twice, every logged confirmation applied once or a conflict), and
every kiosk must have written there after the promotion.

    test_failover.py STORE_VISITS killed|silent
"""

import collections
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
sys.path.insert(0, os.path.dirname(__file__))
from pgcluster import PgCluster  # noqa: E402
from test_store_visits import check_database, fail, log_lines  # noqa: E402

KIOSKS = 4  # on both hosts; one more on the standby alone
VISITS = 1_000  # each
# Lines each kiosk logs while the primary is gone before the standby is
# promoted: it plays on from its copy meanwhile.
OFFLINE_LINES = 3

# How the primary is lost, the least time before the promotion, and whether
# every kiosk must say that its database cannot be reached. A killed server's
# socket refuses at once, so every kiosk fails before the promotion. A silent
# one holds a kiosk through its 6 s wait for an answer and then through its
# 3 s connect time-out on the first host before libpq tries the second: a
# kiosk whose transaction, tried once more, lands on the promoted standby
# never failed, only answered from its copy meanwhile, as under any slow
# server. So the silent primary is promoted past both waits and a margin for
# a loaded machine: a kiosk that asked anything meanwhile has failed by then.
Loss = collections.namedtuple("Loss", "begin least all_told")
LOSSES = {
    "killed": Loss(lambda cluster: cluster.kill(), 2, True),
    "silent": Loss(lambda cluster: cluster.freeze(), 13, False),
}


def lines_of(path):
    return log_lines([path])


def run_kiosks(program, primary, standby, work, loss):
    """The kiosks' logs, their standard error, and the promoted standby's
    clock at its promotion."""
    both = PgCluster.uri_of([primary, standby], "teams")
    logs = [os.path.join(work, f"kiosk{k}.log") for k in range(KIOSKS + 1)]
    errs = [open(f"{log}.err", "w+", encoding="utf-8") for log in logs]
    # The standby's kiosk waits until its store answers before its first
    # visit (its start-together file is there already).
    with open(f"{logs[KIOSKS]}.times.go", "w"):
        pass
    kiosks = [subprocess.Popen(
        [program, standby.uri("teams"), str(KIOSKS), str(VISITS), str(2000 + KIOSKS),
         logs[KIOSKS], "--times", f"{logs[KIOSKS]}.times"],
        stdout=subprocess.DEVNULL, stderr=errs[KIOSKS])]
    kiosks[:0] = [subprocess.Popen([program, both, str(k), str(VISITS), str(2000 + k), logs[k]],
                                   stdout=subprocess.DEVNULL, stderr=errs[k])
                  for k in range(KIOSKS)]
    lost_at = promoted_at = None
    try:
        while any(kiosk.poll() is None for kiosk in kiosks):
            if lost_at is None and log_lines(logs[:KIOSKS]) >= KIOSKS * VISITS // 3:
                if kiosks[KIOSKS].poll() is not None:
                    fail(f"the standby's kiosk exited with {kiosks[KIOSKS].returncode}")
                if lines_of(logs[KIOSKS]):
                    fail("the standby's kiosk played a visit before it could write")
                before = [lines_of(log) for log in logs[:KIOSKS]]
                loss.begin(primary)
                lost_at = time.monotonic()
            elif lost_at is not None and promoted_at is None:
                behind = [k for k in range(KIOSKS)
                          if lines_of(logs[k]) < before[k] + OFFLINE_LINES
                          and kiosks[k].poll() is None]
                lasted = time.monotonic() - lost_at
                if lasted > 60:
                    fail(f"kiosks {behind} stopped playing while the primary was gone")
                if lasted >= loss.least and not behind:
                    standby.promote()
                    promoted_at = standby.psql("postgres", "SELECT now()")[0][0]
            time.sleep(0.02)
    finally:
        for kiosk in kiosks:
            if kiosk.poll() is None:
                kiosk.kill()
    if promoted_at is None:
        fail("the kiosks finished before the standby was promoted")
    stderr = []
    for k, (kiosk, err) in enumerate(zip(kiosks, errs)):
        err.seek(0)
        stderr.append(err.read())
        err.close()
        if kiosk.returncode != 0:
            fail(f"kiosk {k} exited with {kiosk.returncode}: {stderr[-1]}")
    return logs, stderr, promoted_at


def identity(log):
    with open(f"{log}.identity", encoding="ascii") as f:
        return f.readline().split()[1]


def main():
    program, mode = os.path.abspath(sys.argv[1]), sys.argv[2]
    with PgCluster(synchronous_commit=True) as primary, \
            primary.standby("replica") as standby, \
            tempfile.TemporaryDirectory(prefix="tovaquill-failover-") as work:
        primary.create_database("teams")
        standby.catch_up()
        # A kiosk starting on the standby alone carries on, as in an outage.
        start = subprocess.run([program, standby.uri("teams"), "--load"], cwd=work,
                               capture_output=True, text=True)
        if start.returncode != 0 or "cannot be reached right now" not in start.stderr:
            fail(f"a kiosk on the standby alone exited with {start.returncode}: {start.stderr}")
        began = time.monotonic()
        loss = LOSSES[mode]
        logs, stderr, promoted_at = run_kiosks(program, primary, standby, work, loss)
        lasted = time.monotonic() - began
        for k, text in enumerate(stderr):
            if "progress not written" in text:
                fail(f"kiosk {k} lost confirmed progress: {text}")
        teams, _, _, _, conflicts = check_database(program, standby, logs)
        written = dict(standby.psql("teams", "SELECT kiosk, count(*) FROM moves WHERE"
                                             f" written_at >= '{promoted_at}' GROUP BY kiosk"))
        after = [int(written.get(identity(log), 0)) for log in logs]
        outages = [text.count("cannot be reached right now") for text in stderr]
        backs = [text.count("can be used again") for text in stderr]
        print(f"{len(teams)} teams, {conflicts} conflicts; welcomes and moves each kiosk wrote"
              f" to the promoted standby: {after}; outages seen by the kiosks: {outages}, their"
              f" ends: {backs}; {lasted:.0f} s")
        if 0 in after:
            fail("a kiosk never wrote to the promoted standby")
        if outages != backs or outages[KIOSKS] != 1:
            fail("a kiosk did not report each outage once and its end once")
        told = [count > 0 for count in outages[:KIOSKS]]
        if not (all(told) if loss.all_told else any(told)):
            fail("a kiosk did not say that the lost primary could not be reached")


if __name__ == "__main__":
    main()
