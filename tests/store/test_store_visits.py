"""Eight kiosks, one database, 10,000 random visits; then the database must be
exactly what a replay of the kiosks' own logs gives: no team lost, no code
name twice, every confirmation applied once or, made from an out-of-date copy
of the teams over newer progress, recorded as a conflict of the kiosk that
logged it. With a disruption, a third of the way in the server is stopped
(refusing), or frozen (silent, past every kiosk's own time-outs) and thawed,
or frozen and thawed as after a crash (what it had not committed, gone); or,
through most of the run, one kiosk at a time is cut off from the server by
its network (silent or refusing) for a few seconds while the others play on:
every kiosk must carry on, reconnect, and lose nothing it confirmed. Or a
whole venue, sixteen kiosks of twenty-four, is cut off at once while it
plays and healed in the same instant: every one of its journals must be
written within 30 s of the heal.

    test_store_visits.py STORE_VISITS steady|outage|freeze|freeze_crash|partition|venue
"""

import collections
import contextlib
import os
import random
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
from netgate import NetGate  # noqa: E402
from pgcluster import PgCluster  # noqa: E402

KIOSKS = 8
VISITS = 10_000


class ServerTrouble:
    """The server disrupted a third of the way in: `begin` and `end` take the
    cluster, and it lasts `least` to `most` seconds (a stop ends early once
    the kiosks have logged another fifteenth of the visits). A freeze
    outlasts the kiosks' 6 s wait for an answer, so that they give up on
    statements the server then runs, or, after a crash, never runs."""

    def __init__(self, begin, end, least, most):
        self.begin, self.end, self.least, self.most = begin, end, least, most
        self.cluster = None
        self.began_at = None
        self.over = False

    def connect(self, cluster, stack):
        self.cluster = cluster
        return [cluster.uri("teams")] * KIOSKS

    def step(self, lines):
        if self.began_at is None:
            if lines >= VISITS // 3:
                self.begin(self.cluster)
                self.began_at = time.monotonic()
            return
        lasted = time.monotonic() - self.began_at
        if lasted >= self.most or (lasted >= self.least and lines >= VISITS * 2 // 5):
            self.end(self.cluster)
            self.over = True

    def told(self):
        return "" if self.over else "the kiosks finished before the disruption was over"

    def pace(self, times):
        return []


class Partitions:
    """Each kiosk reaches the server through a network gate of its own. From
    the start until the kiosks have logged nine tenths of the visits' worth of
    lines, every 1 to 3 s one kiosk drawn at random is cut off, its network
    silent or refusing (drawn too), for 2 to 8 s, and healed."""

    LEAST_CUTS = 4  # fewer, and the run was too short to show anything
    # Players' time between visits, so that the run lasts for a number of
    # cuts: about a minute.
    PAUSE_MS = 40

    def __init__(self):
        self.gates = []
        self.draw = random.Random()
        self.cut = None  # (kiosk, how, until)
        self.next_at = None
        self.cuts = []
        self.over = False

    def connect(self, cluster, stack):
        self.gates = [stack.enter_context(NetGate.for_cluster(cluster)) for _ in range(KIOSKS)]
        return [gate.uri("teams") for gate in self.gates]

    def step(self, lines):
        now = time.monotonic()
        if self.cut is not None:
            kiosk, _, until = self.cut
            if now >= until:
                self.gates[kiosk].heal()
                self.cut = None
                self.next_at = now + self.draw.uniform(1, 3)
            return
        if lines >= VISITS * 9 // 10:
            self.over = True
        elif self.next_at is None:
            self.next_at = now + self.draw.uniform(1, 3)
        elif now >= self.next_at:
            kiosk, how = self.draw.randrange(KIOSKS), self.draw.choice(("silence", "refuse"))
            lasts = self.draw.uniform(2, 8)
            getattr(self.gates[kiosk], how)()
            self.cut = (kiosk, how, now + lasts)
            self.cuts.append(f"kiosk {kiosk} {how} {lasts:.1f} s")

    def pace(self, times):
        """The kiosk's arguments for a pause between visits. They come with
        its timings in `times`, and a start together that is given at once."""
        with open(times + ".go", "w"):
            pass
        return ["--times", times, "--pause", str(self.PAUSE_MS)]

    def told(self):
        if self.cut is not None:
            return "the kiosks finished while one was cut off"
        if len(self.cuts) < self.LEAST_CUTS:
            return f"only {len(self.cuts)} kiosks were cut off before the run ended"
        return ""


class Venue:
    """Sixteen kiosks of a venue reach the server through gates of their
    own, eight others straight; a third of the way in every gate of the
    venue goes silent at once for CUT_SECONDS, and all heal in one instant.
    Each kiosk of the venue must have written its journal (found empty)
    within HEALED_WITHIN seconds of the heal."""

    VENUE = 16
    KIOSKS = 24
    CUT_SECONDS = 10
    HEALED_WITHIN = 30
    PAUSE_MS = 120  # long enough that the run outlasts the cut and the heal

    def __init__(self):
        self.gates = []
        self.journals = []
        self.cut_at = self.healed_at = None
        self.written = {}  # kiosk: seconds from the heal to its journal found empty
        self.over = False

    def connect(self, cluster, stack):
        self.gates = [stack.enter_context(NetGate.for_cluster(cluster))
                      for _ in range(self.VENUE)]
        return ([gate.uri("teams") for gate in self.gates]
                + [cluster.uri("teams")] * (self.KIOSKS - self.VENUE))

    def step(self, lines):
        now = time.monotonic()
        if self.cut_at is None:
            if lines >= VISITS // 3:
                for gate in self.gates:
                    gate.silence()
                self.cut_at = now
            return
        if self.healed_at is None:
            if now - self.cut_at >= self.CUT_SECONDS:
                for gate in self.gates:
                    gate.heal()
                self.healed_at = now
            return
        for k, journal in enumerate(self.journals[:self.VENUE]):
            if k not in self.written and os.path.exists(journal) \
                    and os.path.getsize(journal) == 0:
                self.written[k] = now - self.healed_at
        self.over = len(self.written) == self.VENUE or now - self.healed_at > self.HEALED_WITHIN

    def pace(self, times):
        self.journals.append(times.replace(".times", ".log.journal"))
        with open(times + ".go", "w"):
            pass
        return ["--times", times, "--pause", str(self.PAUSE_MS)]

    def told(self):
        if self.healed_at is None:
            return "the kiosks finished before the venue was healed"
        late = sorted(set(range(self.VENUE)) - set(self.written))
        if late:
            return (f"the journals of kiosks {late} were not written within"
                    f" {self.HEALED_WITHIN} s of the heal")
        return ""


DISRUPTIONS = {
    "steady": lambda: None,
    "outage": lambda: ServerTrouble(lambda c: c.stop(), lambda c: c.start(), 0, 3),
    "freeze": lambda: ServerTrouble(lambda c: c.freeze(), lambda c: c.thaw(), 8, 8),
    "freeze_crash": lambda: ServerTrouble(lambda c: c.freeze(), lambda c: c.thaw(crash=True),
                                          8, 8),
    "partition": Partitions,
    "venue": Venue,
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


def run_kiosks(program, uris, workdir, disruption):
    count = len(uris)
    logs = [os.path.join(workdir, f"kiosk{k}.log") for k in range(count)]
    errs = [open(os.path.join(workdir, f"kiosk{k}.err"), "w+", encoding="utf-8")
            for k in range(count)]
    paces = [disruption.pace(os.path.join(workdir, f"kiosk{k}.times")) if disruption else []
             for k in range(count)]
    kiosks = [subprocess.Popen([program, uris[k], str(k), str(VISITS // count), str(1000 + k),
                                logs[k]] + paces[k], stdout=subprocess.DEVNULL, stderr=errs[k])
              for k in range(count)]
    try:
        while any(kiosk.poll() is None for kiosk in kiosks):
            if disruption and not disruption.over:
                disruption.step(log_lines(logs))
            time.sleep(0.02)
    finally:
        for kiosk in kiosks:
            if kiosk.poll() is None:
                kiosk.kill()
    if disruption and disruption.told():
        fail(disruption.told())
    stderr = []
    for k, (kiosk, err) in enumerate(zip(kiosks, errs)):
        err.seek(0)
        stderr.append(err.read())
        if kiosk.returncode != 0:
            fail(f"kiosk {k} exited with {kiosk.returncode}: {stderr[-1]}")
    return logs, stderr


def read_logs(logs):
    """Each kiosk's log as lists of words; fails unless it ended."""
    read = []
    for path in logs:
        with open(path, encoding="ascii") as log:
            lines = [line.split() for line in log]
        if not lines or lines[-1][0] != "finished":
            fail(f"{path} does not end with its last visit")
        read.append(lines)
    return read


def confirmations(lines):
    """A kiosk's logged confirmations as (name, from, to), counted."""
    return collections.Counter((words[1], int(words[2]), int(words[3])) for words in lines
                               if words[0] in ("confirm", "partner"))


def replay(logged, dumped):
    """Each team's task and counter after the logged moves. Two kiosks may
    confirm the same step (one of them from an out-of-date copy): it counts
    once. A welcome the server did not answer in time may have been made all
    the same, once it went on: a team no log welcomed is taken for one of
    those, at the first task of a failed welcome, each failed welcome
    standing for one team."""
    first = {}
    failed = collections.Counter()
    moves = {}
    for lines in logged:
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


def check_conflicts(cluster, logs, logged, teams):
    """Every logged confirmation was applied once or is a conflict of the
    kiosk that logged it; no welcome is. Returns the conflicts' count."""
    names = {}
    rows = cluster.psql("teams", "SELECT word_index, suffix FROM teams ORDER BY id")
    if len(rows) != len(teams):
        fail(f"{len(rows)} rows in the table, {len(teams)} teams dumped")
    for (word, suffix), (name, _, _) in zip(rows, teams):
        names[(word, suffix)] = name
    kiosks = {}
    for k, path in enumerate(logs):
        with open(path + ".identity", encoding="ascii") as f:
            words = f.readline().split()
        if len(words) != 2 or words[0] != "id":
            fail(f"{path}.identity does not start with the kiosk's identity: {words}")
        kiosks[words[1]] = k
    clashes = [collections.Counter() for _ in logs]
    for kiosk, word, suffix, welcome, start, end in cluster.psql(
            "teams", "SELECT kiosk, word_index, suffix, welcome, from_task, to_task"
                     " FROM conflicts ORDER BY id"):
        if welcome == "t":
            fail(f"a welcome of kiosk {kiosks.get(kiosk, kiosk)} was a conflict: a name given"
                 " twice")
        if kiosk not in kiosks or (word, suffix) not in names:
            fail(f"a conflict of kiosk {kiosk} on word {word}, suffix {suffix}: no such kiosk"
                 " or team")
        clashes[kiosks[kiosk]][(names[(word, suffix)], int(start), int(end))] += 1
    logged_moves = 0
    for k, lines in enumerate(logged):
        confirmed = confirmations(lines)
        logged_moves += sum(confirmed.values())
        if clashes[k] - confirmed:
            fail(f"conflicts of kiosk {k} that it never logged: {list(clashes[k] - confirmed)[:5]}")
    applied = sum(int(counter) - 1 for _, _, counter in teams)
    conflicts = sum(sum(c.values()) for c in clashes)
    if applied + conflicts != logged_moves:
        fail(f"{logged_moves} confirmations logged, but {applied} applied and {conflicts}"
             " conflicts: some lost or applied twice")
    return conflicts


def check_database(program, cluster, logs):
    """The database against a replay of the kiosks' logs: no team lost, no
    code name twice, every confirmation applied once or a conflict of the
    kiosk that logged it, names handed out densely. Returns the teams, what
    the replay expected of each, the welcomes not answered (made all the
    same, not made) and the conflicts' count."""
    dump = subprocess.run([program, cluster.uri("teams"), "--dump"], check=True,
                          capture_output=True, text=True).stdout.split("\n")
    teams = [line.split() for line in dump if line]
    names = [name for name, _, _ in teams]
    if len(set(names)) != len(names):
        fail("a code name is held by two teams")
    logged = read_logs(logs)
    expected, late, unmade = replay(logged, {name: int(task) for name, task, _ in teams})
    if set(names) != set(expected):
        fail(f"teams lost {sorted(set(expected) - set(names))[:5]},"
             f" teams not welcomed {sorted(set(names) - set(expected))[:5]}")
    for name, task, counter in teams:
        if (int(task), int(counter)) != expected[name]:
            fail(f"{name} is at task {task}, counter {counter}; the logs give {expected[name]}")
    conflicts = check_conflicts(cluster, logs, logged, teams)
    # Names are handed out densely, to teams or as leases to kiosks; a team
    # taken back (made after its kiosk stopped waiting) frees its name for
    # the next welcome, which may not come.
    places = cluster.psql(
        "teams", "SELECT count(*), max(place) + 1 FROM (SELECT suffix * 200 + word_index"
                 " AS place FROM teams UNION ALL SELECT suffix * 200 + word_index FROM"
                 " leases) AS names")[0]
    gone = int(cluster.psql("teams", "SELECT count(*) FROM teams_gone")[0][0])
    if not int(places[0]) <= int(places[1]) <= int(places[0]) + gone:
        fail(f"{places[0]} teams and leases, but names up to place {places[1]}: a name skipped")
    return teams, expected, late, unmade, conflicts


def main():
    program, mode = sys.argv[1], sys.argv[2]
    disruption = DISRUPTIONS[mode]()
    with PgCluster() as cluster, contextlib.ExitStack() as stack, \
            tempfile.TemporaryDirectory(prefix="tovaquill-visits-") as work:
        cluster.create_database("teams")
        # The throwaway cluster acknowledges commits before writing them, which
        # a crash of the server would then lose: no kiosk could help that.
        cluster.psql("teams", "ALTER DATABASE teams SET synchronous_commit = on")
        uris = disruption.connect(cluster, stack) if disruption else [cluster.uri("teams")] * KIOSKS
        began = time.monotonic()
        logs, stderr = run_kiosks(program, uris, work, disruption)
        lasted = time.monotonic() - began
        for k, text in enumerate(stderr):
            if "progress not written" in text:
                fail(f"kiosk {k} lost confirmed progress: {text}")
        teams, expected, late, unmade, conflicts = check_database(program, cluster, logs)
        moved = sum(counter - 1 for _, counter in expected.values())
        outages = [text.count("cannot be reached right now") for text in stderr]
        backs = [text.count("can be used again") for text in stderr]
        print(f"{len(teams)} teams, {moved} confirmations applied once, {conflicts} conflicts"
              f" from out-of-date copies; outages seen by the kiosks: {outages}, their ends:"
              f" {backs}; welcomes not answered: {late} made all the same, {unmade} not made;"
              f" {lasted:.0f} s")
        if isinstance(disruption, Partitions):
            print(f"cut off: {', '.join(disruption.cuts)}")
        if isinstance(disruption, Venue):
            print("the venue's journals written after the heal in"
                  f" {max(disruption.written.values()):.1f} s at the most")
        if disruption and not any(outages):
            fail("no kiosk saw the disruption")
        if outages != backs:
            fail("a kiosk did not report each outage once and its end once")


if __name__ == "__main__":
    main()
