"""The soak: an hour (--minutes) of kiosks at work, sampled every minute, to
show whether anything grows. Prints figures and verdicts ("met"/"missed")
and writes a plot; asserts nothing. Run by hand, never by CTest.

Side by side in one run:
- one real game on the save file, 100,000 teams in it (--teams), on a
  private Xvfb, driven by test_storm.py's key-leaning storm in bursts with
  whole visits between them (bench/soak_game.py);
- a throwaway PostgreSQL cluster holding two databases of 100,000 teams
  each: `teams` for eight kiosk processes (tests/support/store_visits.cpp)
  playing paced visits, `games` for two real games driven as the first. The
  games have a database of their own because the visits' oracle replays the
  kiosks' logs, and a game logs no visit. Every kiosk and game reaches its
  database through a network gate of its own (tests/support/netgate.py);
- every 2 to 5 minutes (scaled down for short runs) the server frozen
  (SIGSTOP) and thawed, stopped and started, crashed (SIGKILL) or stopped
  with -m immediate and restarted, or frozen and its backends killed; and
  every 20 to 60 s one kiosk or game cut off (silent or refusing) for a few
  seconds. After each heal, the journals of those cut off must empty.

Sampled every minute for each game, each kiosk, the server's processes as a
group and each Xvfb: resident memory, threads, open files, CPU time, and a
kiosk's journal and copy of the teams. At the end: the visits' oracle
(tests/store/test_store_visits.py's own checks: nothing lost, no code name
twice, every confirmation applied once or a conflict), each resource's
least-squares growth per hour after a warm-up, frame times from the games'
watchdog pings, the load average and what else used the processor.

    cmake --build build -j2 --target tovaquill tovaquill-teams store_visits
    /usr/bin/python3 bench/soak.py --build build              # an hour and a few minutes
    /usr/bin/python3 bench/soak.py --build build --minutes 5  # to try it

Debian's python3 has python3-matplotlib for the plot; a python3 of one's own
may not (soak_report.py FIGURES.json PLOT.png draws it again from --json).
"""

import argparse
import contextlib
import datetime
import io
import json
import multiprocessing
import os
import platform
import random
import signal
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
for sub in (("tests", "support"), ("tests", "e2e"), ("tests", "store")):
    sys.path.insert(0, os.path.join(ROOT, *sub))
import soak_game  # noqa: E402
import soak_report  # noqa: E402
import test_store_visits as visits_oracle  # noqa: E402
from netgate import NetGate  # noqa: E402
from pgcluster import PgCluster  # noqa: E402
from run_benchmarks import cpu_model, fmt_load, load_average  # noqa: E402
from store_bench import fill  # noqa: E402
from store_outage_bench import team_text  # noqa: E402
from xserver import die_with_parent  # noqa: E402

KIOSKS = 8
GAMES = ("file game", "db game 1", "db game 2")
CLK_TCK = os.sysconf("SC_CLK_TCK")
# What the server goes through, and for how long (seconds). A freeze
# outlasts a kiosk's 6 s wait for an answer.
SERVER_EVENTS = {"freeze": (8, 20), "stop": (3, 15), "crash": (3, 15), "immediate": (3, 15),
                 "freeze and crash": (8, 20)}
CUT_SECONDS = (2, 8)
HEAL_WAIT = 120  # a journal that has not emptied by then is reported


# ------------------------------------------------------------------ /proc


def proc_figures(pid):
    """(resident KiB, threads, open files, CPU seconds) or None once gone."""
    try:
        rss = threads = None
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    rss = int(line.split()[1])
                elif line.startswith("Threads:"):
                    threads = int(line.split()[1])
                elif line.startswith("State:") and line.split()[1] == "Z":
                    return None
        fds = len(os.listdir(f"/proc/{pid}/fd"))
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        cpu = (int(fields[11]) + int(fields[12])) / CLK_TCK
    except (FileNotFoundError, ProcessLookupError, ValueError):
        return None
    if rss is None:
        return None
    return rss, threads, fds, cpu


def every_process():
    """{pid: (command, parent, CPU seconds)} of every process now."""
    found = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                text = f.read()
        except OSError:
            continue
        command = text[text.index("(") + 1:text.rindex(")")]
        fields = text.rsplit(")", 1)[1].split()
        found[int(entry)] = (command, int(fields[1]),
                             (int(fields[11]) + int(fields[12])) / CLK_TCK)
    return found


def file_size(path):
    try:
        return os.path.getsize(path)
    except OSError:
        return 0


# ------------------------------------------------------------------ the soak


class Soak:
    def __init__(self, args):
        self.args = args
        self.began = None
        self.lock = threading.Lock()
        self.samples = []  # {"t": minutes, "load": .., label: {resource: value}}
        self.events = []  # (start min, end min, what)
        self.heals = []  # (what, {label: seconds to an empty journal or None})
        self.server_down = False
        self.processes = {}  # label: pid, for those sampled one by one
        self.files = {}  # label: (journal path, copy path)
        self.cluster = None
        self.others = {}  # command: CPU seconds of processes not the soak's
        self._last_all = None
        self.done = threading.Event()

    def minutes(self):
        return (time.monotonic() - self.began) / 60

    # --- sampling -----------------------------------------------------------

    def server_figures(self):
        if self.server_down or self.cluster is None:
            return None
        try:
            pids = self.cluster._server_processes()
        except (OSError, ValueError):
            return None
        figures = [proc_figures(pid) for pid in pids]
        figures = [f for f in figures if f]
        if not figures:
            return None
        return tuple(sum(f[i] for f in figures) for i in range(4)) + (len(figures),)

    def ours(self, table):
        """Pids of the soak's processes: this one's descendants and the server's."""
        mine = {os.getpid()}
        if self.cluster is not None:
            with contextlib.suppress(OSError, ValueError):
                mine.update(self.cluster._server_processes())
        changed = True
        while changed:
            changed = False
            for pid, (_, parent, _) in table.items():
                if parent in mine and pid not in mine:
                    mine.add(pid)
                    changed = True
        return mine

    def sample(self):
        row = {"t": self.minutes(), "load": load_average()}
        for label, pid in list(self.processes.items()):
            figures = proc_figures(pid)
            if figures:
                row[label] = dict(zip(("rss", "threads", "fds", "cpu"), figures))
        server = self.server_figures()
        if server:
            row["postgres"] = dict(zip(("rss", "threads", "fds", "cpu", "processes"), server))
        for label, (journal, copy) in list(self.files.items()):
            row.setdefault(label, {}).update(journal=file_size(journal), copy=file_size(copy))
        table = every_process()
        mine = self.ours(table)
        if self._last_all is not None:
            for pid, (command, _, cpu) in table.items():
                if pid in mine:
                    continue
                before = self._last_all.get(pid)
                used = cpu - before[2] if before and before[0] == command else cpu
                self.others[command] = self.others.get(command, 0) + max(0.0, used)
        self._last_all = table
        with self.lock:
            self.samples.append(row)
        shown = [label for label in [*GAMES, "kiosk 0", "postgres"]
                 if "rss" in row.get(label, {})]
        print(f"[{row['t']:5.1f} min] load {fmt_load(row['load'])}; "
              + ", ".join(f"{label} {row[label]['rss'] // 1024} MiB" for label in shown),
              flush=True)

    def sampler(self):
        nxt = time.monotonic()
        while not self.done.is_set():
            self.sample()
            nxt += self.args.sample_seconds
            self.done.wait(max(0.0, nxt - time.monotonic()))
        self.sample()

    # --- the server and the gates ---------------------------------------------

    def journals_empty(self, labels, what):
        """Waits (in a thread of its own) for each journal to empty."""
        def watch():
            began = time.monotonic()
            left = set(labels)
            took = dict.fromkeys(labels)
            while left and time.monotonic() - began < HEAL_WAIT:
                for label in list(left):
                    if file_size(self.files[label][0]) == 0:
                        took[label] = time.monotonic() - began
                        left.discard(label)
                time.sleep(0.2)
            with self.lock:
                self.heals.append((what, took))
        threading.Thread(target=watch, daemon=True).start()

    def server_event(self, kind, seconds):
        cluster = self.cluster
        start = self.minutes()
        if kind == "freeze":
            cluster.freeze()
            time.sleep(seconds)
            cluster.thaw()
        elif kind == "freeze and crash":
            cluster.freeze()
            time.sleep(seconds)
            cluster.thaw(crash=True)
        else:
            self.server_down = True
            if kind == "stop":
                cluster.stop()
            elif kind == "crash":
                cluster.kill()
            else:
                cluster._run_pg_ctl("-m", "immediate", "-w", "stop")
            time.sleep(seconds)
            cluster.start()
            self.server_down = False
        what = f"server {kind} {seconds:.0f} s"
        self.events.append((start, self.minutes(), what))
        print(f"[{start:5.1f} min] {what}", flush=True)
        self.journals_empty(list(self.files), what)

    def cut(self, gates, label, how, seconds):
        start = self.minutes()
        gate = gates[label]
        getattr(gate, how)()
        time.sleep(seconds)
        gate.heal()
        what = f"{label} cut off ({how}) {seconds:.1f} s"
        self.events.append((start, self.minutes(), what))
        self.journals_empty([label], what)

    def disrupt(self, gates, until, rng):
        """Server events and cuts at random until `until` (monotonic)."""
        scale = min(1.0, self.args.minutes / 60)
        gap = lambda: rng.uniform(120, 300) * max(scale, 0.25)  # noqa: E731
        next_server = time.monotonic() + gap()
        next_cut = time.monotonic() + rng.uniform(20, 60)
        while time.monotonic() < until:
            now = time.monotonic()
            if now >= next_server:
                kind = rng.choice(sorted(SERVER_EVENTS))
                self.server_event(kind, rng.uniform(*SERVER_EVENTS[kind]))
                next_server = time.monotonic() + gap()
                next_cut = max(next_cut, time.monotonic() + 10)
            elif now >= next_cut:
                label = rng.choice(sorted(gates))
                self.cut(gates, label, rng.choice(("silence", "refuse")),
                         rng.uniform(*CUT_SECONDS))
                next_cut = time.monotonic() + rng.uniform(20, 60)
            time.sleep(0.2)


# ------------------------------------------------------------------ the oracle


def check_visits(program, cluster, logs, kiosks, loaded, work):
    """test_store_visits.py's checks of the kiosks' visits, on a database
    that held `loaded` teams (name: task) before them. Returns (met, text)."""
    out = io.StringIO()
    try:
        with contextlib.redirect_stdout(out):
            stderr = []
            for k, kiosk in enumerate(kiosks):
                with open(logs[k] + ".err", encoding="utf-8", errors="replace") as f:
                    stderr.append(f.read())
                if kiosk.returncode != 0:
                    visits_oracle.fail(f"kiosk {k} exited with {kiosk.returncode}:"
                                       f" {stderr[-1][-500:]}")
                if "progress not written" in stderr[-1]:
                    visits_oracle.fail(f"kiosk {k} lost confirmed progress")
            # The teams there before, as the log of a kiosk that welcomed
            # them all, so that the replay starts from them.
            before = os.path.join(work, "before")
            with open(before, "w", encoding="ascii") as f:
                f.writelines(f"welcome {name} {task}\n" for name, task in loaded.items())
                f.write("finished before\n")
            with open(before + ".identity", "w", encoding="ascii") as f:
                f.write("id before-the-soak\n")
            teams, expected, late, unmade, conflicts = visits_oracle.check_database(
                program, cluster, [before] + logs)
            logged = visits_oracle.read_logs(logs)
            visits = sum(1 for lines in logged for words in lines
                         if words[0] in ("welcome", "welcome-failed", "login"))
            moved = sum(counter - 1 for _, counter in expected.values())
            outages = [text.count("cannot be reached right now") for text in stderr]
            backs = [text.count("can be used again") for text in stderr]
            if outages != backs:
                visits_oracle.fail(f"a kiosk did not report each outage once and its end"
                                   f" once: {outages} / {backs}")
            return True, (f"{visits:,} visits; {len(teams):,} teams ({len(teams) - len(loaded):,}"
                          f" new), no code name twice, none lost; {moved:,} confirmations"
                          f" applied once in all, {conflicts} conflicts from out-of-date"
                          f" copies; welcomes not answered: {late} made all the same,"
                          f" {unmade} not made; outages seen by the kiosks: {outages},"
                          f" each ended")
    except SystemExit:
        return False, out.getvalue().strip().replace("FAIL: ", "") or "failed"
    except Exception as why:  # noqa: BLE001
        return False, f"{out.getvalue().strip()} {type(why).__name__}: {why}"


def check_games_db(program, cluster, loaded):
    dump = subprocess.run([program, cluster.uri("games"), "--dump"], check=True,
                          capture_output=True, text=True).stdout.split("\n")
    names = [line.split()[0] for line in dump if line]
    missing = set(loaded) - set(names)
    twice = len(names) - len(set(names))
    met = not missing and not twice
    return met, (f"{len(names):,} teams ({len(names) - len(loaded):,} new), "
                 f"{'none' if not missing else len(missing)} of the first lost, "
                 f"{'no' if not twice else twice} code name{'s' if twice != 1 else ''} twice")


def dump_tasks(program, uri):
    dump = subprocess.run([program, uri, "--dump"], check=True, capture_output=True,
                          text=True).stdout.split("\n")
    return {words[0]: int(words[1]) for words in (line.split() for line in dump if line)}


# ------------------------------------------------------------------ main


def start_drivers(args, stop):
    """The three games' drivers, forked before any gate's thread starts (a
    child would hold the gates' listening sockets open)."""
    context = multiprocessing.get_context("fork")
    drivers = []
    for n, label in enumerate(GAMES):
        mine, theirs = context.Pipe()
        save = team_text(args.teams) if label == "file game" else None
        proc = context.Process(target=soak_game.run, args=(
            label, args.game, args.data, save, args.seed + n, theirs, stop))
        proc.start()
        theirs.close()
        drivers.append((label, proc, mine))
    return drivers


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--data", default=os.path.join(ROOT, "data"))
    parser.add_argument("--minutes", type=float, default=60)
    parser.add_argument("--teams", type=int, default=100_000)
    parser.add_argument("--kiosk-welcomes", type=int, default=30,
                        help="percent of a kiosk's visits that welcome a new team; 0 keeps the"
                             " number of teams flat, to tell growth with time from growth with"
                             " the teams held")
    parser.add_argument("--pause-ms", type=int, default=500,
                        help="a kiosk's pause between two visits")
    parser.add_argument("--visit-ms", type=float, default=5,
                        help="what a visit adds to the pause, to size the kiosks' runs")
    parser.add_argument("--warm-up", type=float, help="minutes left out of the fits"
                        " (default: 5, or a tenth of a short run)")
    parser.add_argument("--sample-seconds", type=float, default=60)
    parser.add_argument("--seed", type=int, default=2512)
    parser.add_argument("--plot", default=os.path.join(ROOT, "docs", "soak", "soak.png"))
    parser.add_argument("--json", help="write every figure here too")
    args = parser.parse_args()
    args.game = os.path.join(os.path.abspath(args.build), "tovaquill")
    args.data = os.path.abspath(args.data)
    program = os.path.join(os.path.abspath(args.build), "tests", "store_visits")
    args.plot = os.path.abspath(args.plot)
    args.json = args.json and os.path.abspath(args.json)
    if args.warm_up is None:
        args.warm_up = min(5.0, args.minutes / 10)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit("terminated"))

    soak = Soak(args)
    rng = random.Random(args.seed)
    header = {"date": datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC"),
              "machine": f"{cpu_model()}, {os.cpu_count()} logical CPUs,"
                         f" {platform.system()} {platform.release()}",
              "command": " ".join(["bench/soak.py"] + sys.argv[1:]),
              "load_start": load_average()}
    for key, value in header.items():
        print(f"{key}: {fmt_load(value) if key == 'load_start' else value}")
    sys.stdout.flush()

    stop = multiprocessing.get_context("fork").Event()
    drivers = start_drivers(args, stop)
    results = {}
    kiosks = []
    try:
        with PgCluster() as cluster, contextlib.ExitStack() as stack, \
                tempfile.TemporaryDirectory(prefix="tovaquill-soak-") as work:
            soak.cluster = cluster
            # The kiosk that makes the tables keeps its files where it runs.
            stack.callback(os.chdir, os.getcwd())
            os.chdir(work)
            filled = time.monotonic()
            for name in ("teams", "games"):
                fill(cluster, program, name, args.teams)
                # The kiosk that made the tables leased names that the teams
                # put in after it now carry; it never comes back for them.
                cluster.psql(name, "DELETE FROM leases")
                # The throwaway cluster acknowledges commits before writing
                # them, which a crash of the server would then lose.
                cluster.psql(name, f"ALTER DATABASE {name} SET synchronous_commit = on")
            loaded = {name: dump_tasks(program, cluster.uri(name)) for name in ("teams", "games")}
            print(f"two databases of {args.teams:,} teams in"
                  f" {time.monotonic() - filled:.0f} s", flush=True)
            gates = {label: stack.enter_context(NetGate.for_cluster(cluster))
                     for label in [f"kiosk {k}" for k in range(KIOSKS)] + list(GAMES[1:])}
            for label, _, conn in drivers:
                conn.send({"TOVAQUILL_TEAMS": gates[label].uri("games")}
                          if label in gates else {})

            seconds = args.minutes * 60
            visits = int(seconds / ((args.pause_ms + args.visit_ms) / 1000))
            logs = []
            for k in range(KIOSKS):
                os.makedirs(os.path.join(work, f"kiosk{k}"))
                log = os.path.join(work, f"kiosk{k}", "teams")
                times = os.path.join(work, f"kiosk{k}", "times")
                with open(times + ".go", "w"):
                    pass  # no common start: each begins once loaded
                logs.append(log)
                err = stack.enter_context(open(log + ".err", "w", encoding="utf-8"))
                kiosks.append(subprocess.Popen(
                    [program, gates[f"kiosk {k}"].uri("teams"), str(k), str(visits),
                     str(args.seed * 10 + k), log, "--times", times, "--pause",
                     str(args.pause_ms), "--welcomes", str(args.kiosk_welcomes)],
                    stdout=subprocess.DEVNULL, stderr=err,
                    preexec_fn=die_with_parent))
                soak.processes[f"kiosk {k}"] = kiosks[-1].pid
                soak.files[f"kiosk {k}"] = (log + ".journal", log + ".copy")
            print(f"{KIOSKS} kiosks of {visits:,} visits each, {args.pause_ms} ms apart",
                  flush=True)
            for label, proc, conn in drivers:
                if not conn.poll(600):
                    raise RuntimeError(f"{label} did not start")
                message = conn.recv()
                if message[0] != "started":
                    raise RuntimeError(f"{label}: {message}")
                _, pid, xvfb, workdir = message
                soak.processes[label] = pid
                soak.processes[f"Xvfb ({label})"] = xvfb
                if label != "file game":
                    soak.files[label] = (os.path.join(workdir, "teams-journal"),
                                         os.path.join(workdir, "teams-copy"))
                print(f"{label} on its attract screens, pid {pid}", flush=True)

            soak.began = time.monotonic()
            sampler = threading.Thread(target=soak.sampler, daemon=True)
            sampler.start()
            soak.disrupt(gates, soak.began + seconds, rng)
            for gate in gates.values():
                gate.heal()
            ended = soak.minutes()
            print(f"[{ended:5.1f} min] disruptions over; the kiosks finish their visits",
                  flush=True)
            while any(k.poll() is None for k in kiosks) and soak.minutes() < ended + 30:
                time.sleep(1)
            for k, kiosk in enumerate(kiosks):
                if kiosk.poll() is None:
                    print(f"kiosk {k} had not finished 30 minutes on; killed", flush=True)
                    kiosk.kill()
                    kiosk.wait()
            kiosks_done = soak.minutes()
            soak.done.set()  # the last sample, with the games still running
            sampler.join(120)
            stop.set()
            for label, proc, conn in drivers:
                if conn.poll(300):
                    message = conn.recv()
                    results[label] = message[1]
                else:
                    results[label] = {"label": label, "errors": ["no figures from the driver"],
                                      "frames": []}
            time.sleep(2)  # the last welcomes' journals
            visits_met, visits_text = check_visits(program, cluster, logs, kiosks,
                                                   loaded["teams"], work)
            games_met, games_text = check_games_db(program, cluster, loaded["games"])
            print(f"visits' oracle: {'met' if visits_met else 'missed'}: {visits_text}")
            print(f"games' database: {'met' if games_met else 'missed'}: {games_text}",
                  flush=True)
            figures = {"header": header, "args": vars(args), "samples": soak.samples,
                       "events": soak.events, "heals": soak.heals, "games": results,
                       "oracle": (visits_met, visits_text), "games_db": (games_met, games_text),
                       "others": soak.others, "load_end": load_average(),
                       "disruptions_ended": ended, "kiosks_done": kiosks_done,
                       "kiosk_visits": visits, "began": soak.began}
    finally:
        stop.set()
        for kiosk in kiosks:
            if kiosk.poll() is None:
                kiosk.kill()
        for label, proc, conn in drivers:
            conn.close()  # a driver still waiting for its environment ends
            proc.join(60)
            if proc.is_alive():
                proc.terminate()
                proc.join(10)
    if args.json:
        with open(args.json, "w", encoding="utf-8") as f:
            json.dump(figures, f)
    soak_report.report(figures, args.plot)


if __name__ == "__main__":
    main()
