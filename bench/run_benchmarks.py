#!/usr/bin/env python3
"""Speed and cost of the game, as one table. Not a test: run it by hand after
a build of the game, the reference loop and save_bench:

    cmake --build build -j2 --target tovaquill reference_loop save_bench
    python3 bench/run_benchmarks.py --build build            # about 35 minutes
    python3 bench/run_benchmarks.py --build build --quick    # about 2 minutes

What it measures, each on its own private Xvfb:

- idle CPU: the game on its attract screens and bench/reference_loop (the
  game's frame loop with only a stretch and one text per tick) run at the
  same time, and the CPU time of each process (all threads, user and system,
  from /proc/PID/stat) is taken over the same window;
- updates per second: the attract screens alternate every 121 updates, so
  the trace lines' arrival times give the rate (same run as the idle CPU);
- start-up with a 100k-team save file: exec to the first
  "GS_INTRO_GAMENAME,0" line, median of several runs, and the same with no
  save file for comparison;
- a save point at 100k teams: save_bench's figure for a save point that
  rewrites the file (and one with nothing new);
- resident memory: VmRSS after the first trace line, and again on the
  attract screens after a soak of repeated visits driven through the
  end-to-end harness (new teams of two and single players, returning teams
  answering YES and NO, unknown code names, Escape).

The machine may be shared: the load average is printed for each phase, and
any part can be rerun alone (--only idle). Wall-clock figures (start-up, save
points) stretch with the other work of a busy machine; as root, --shield
measures them a second time under SCHED_RR, which comes close to what a quiet
machine gives, and judges the goals on those figures:

    python3 bench/run_benchmarks.py --build build --shield   # as root
"""

import argparse
import datetime
import os
import platform
import re
import select
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
import facts  # noqa: E402  what the game is known to do, shared with the end-to-end tests
import harness  # noqa: E402  the X server, the keys and the waits of the end-to-end tests

UPDATES_PER_ATTRACT_SCREEN = facts.TIMED_UPDATES["GS_INTRO_GAMENAME"]
INTRO = facts.INTRO_LINE
READY_LINE = "GS_INTRO_GAMENAME,0"
CLK_TCK = os.sysconf("SC_CLK_TCK")
PARTS = ("idle", "startup", "save", "memory")
RELATIONSHIP_STARTS = facts.STARTS[1:]  # first tasks of FAMILY, FRIENDS, LOVERS, STRANGERS
SHIELD_PRIORITY = 10  # SCHED_RR, low among real-time priorities


# ------------------------------------------------------------------ processes


def cpu_seconds(pid):
    """User plus system time of every thread of the process so far."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / CLK_TCK


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise RuntimeError(f"no VmRSS for {pid}")


class Shielded:
    """Runs the block, and every process started in it, under SCHED_RR, so
    that the other work of a shared machine does not stretch wall-clock
    figures. Needs root; the caller checks can_shield() first."""

    def __enter__(self):
        self.before = os.sched_getscheduler(0), os.sched_getparam(0)
        os.sched_setscheduler(0, os.SCHED_RR, os.sched_param(SHIELD_PRIORITY))
        return self

    def __exit__(self, *exc):
        os.sched_setscheduler(0, self.before[0], self.before[1])
        return False


class Unshielded:
    def __enter__(self):
        return self

    def __exit__(self, *exc):
        return False


def can_shield():
    try:
        with Shielded():
            return True
    except (OSError, AttributeError):
        return False


def load_average():
    with open("/proc/loadavg") as f:
        return tuple(float(x) for x in f.read().split()[:3])


class Program:
    """A program under a display, its standard output read in large chunks
    and timestamped as it arrives. Loading lines are dropped, so that 100k
    of them cost the reader next to nothing."""

    def __init__(self, argv, cwd, display):
        self.argv, self.cwd, self.display = argv, cwd, display
        self.lines = []  # (monotonic time, line), without the loading lines
        self.cursor = 0
        self.cond = threading.Condition()
        self.ended = False
        self.proc = None
        self.started_at = None

    def start(self):
        env = dict(os.environ, DISPLAY=self.display)
        self.started_at = time.monotonic()
        self.proc = subprocess.Popen(
            self.argv, cwd=self.cwd, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
            stderr=subprocess.DEVNULL, start_new_session=True, preexec_fn=harness.die_with_parent)
        threading.Thread(target=self._read, daemon=True).start()
        return self

    def _read(self):
        fd = self.proc.stdout.fileno()
        pending = b""
        while True:
            chunk = os.read(fd, 1 << 20)
            now = time.monotonic()
            if not chunk:
                break
            pending += chunk
            *complete, pending = pending.split(b"\n")
            kept = [(now, raw.decode(errors="replace")) for raw in complete
                    if not raw.startswith(b"loading line ")]
            with self.cond:
                self.lines.extend(kept)
                self.cond.notify_all()
        with self.cond:
            self.ended = True
            self.cond.notify_all()

    def stop(self):
        harness.end_group(self.proc)

    def next_line(self, timeout):
        """The next unread line as (time, line); None after `timeout` s."""
        deadline = time.monotonic() + timeout
        with self.cond:
            while self.cursor >= len(self.lines):
                left = deadline - time.monotonic()
                if left <= 0 or self.ended:
                    return None
                self.cond.wait(min(left, 0.5))
            self.cursor += 1
            return self.lines[self.cursor - 1]

    def wait_for(self, pattern, timeout):
        """Reads up to the first line matching `pattern` in full; None on time-out."""
        regex = re.compile(pattern)
        deadline = time.monotonic() + timeout
        while True:
            got = self.next_line(max(0.0, deadline - time.monotonic()))
            if got is None or regex.fullmatch(got[1]):
                return got



def game_workdir(data_dir):
    workdir = tempfile.mkdtemp(prefix="tovaquill-bench-")
    for sub in ("wav", "xm"):
        shutil.copytree(os.path.join(data_dir, sub), os.path.join(workdir, sub))
    return workdir


def team_file(teams):
    """Lines as the game writes them: names handed out in order (word, then
    suffix), teams spread over every chain and task, some finished."""
    return "".join("0,%d,%d,%d,\n" % (i % 200, i // 200, i % 30 - 1) for i in range(teams))


# ------------------------------------------------------------------ idle CPU and rate


def measure_idle_and_rate(args):
    """The game and the reference side by side, each on its own display."""
    servers, programs, workdirs = [], [], []
    try:
        for _ in range(2):
            servers.append(harness.start_xvfb())
        workdirs.append(game_workdir(args.data))
        workdirs.append(tempfile.mkdtemp(prefix="tovaquill-ref-"))
        game = Program([args.game], workdirs[0], servers[0][1]).start()
        ref = Program([args.reference], workdirs[1], servers[1][1]).start()
        programs += [game, ref]
        if game.wait_for(READY_LINE, 30) is None:
            raise RuntimeError("the game wrote no first trace line")
        if ref.wait_for("reference_loop ready", 30) is None:
            raise RuntimeError("the reference loop did not start")
        time.sleep(args.warmup)
        load_before = load_average()
        slices = max(1, round(args.idle_seconds / 10))
        slice_seconds = args.idle_seconds / slices
        procs = [game.proc.pid, ref.proc.pid, servers[0][0].pid, servers[1][0].pid]
        first = [cpu_seconds(p) for p in procs]
        began = time.monotonic()
        marks = [(began, first)]
        for _ in range(slices):
            time.sleep(max(0.0, marks[-1][0] + slice_seconds - time.monotonic()))
            marks.append((time.monotonic(), [cpu_seconds(p) for p in procs]))
        wall = marks[-1][0] - began
        used = [b - a for a, b in zip(first, marks[-1][1])]
        slice_ratios = []
        for (t0, c0), (t1, c1) in zip(marks, marks[1:]):
            ref_used = c1[1] - c0[1]
            if ref_used > 0:
                slice_ratios.append((c1[0] - c0[0]) / ref_used)
        load_after = load_average()

        # The rate: attract screens from the warm-up on, for at least rate_seconds.
        with game.cond:
            intro = [t for t, line in game.lines if INTRO.fullmatch(line)]
        deadline = time.monotonic() + args.rate_seconds + 30
        while (not intro or intro[-1] - intro[0] < args.rate_seconds) and \
                time.monotonic() < deadline:
            time.sleep(0.5)
            with game.cond:
                intro = [t for t, line in game.lines
                         if INTRO.fullmatch(line) and t > game.started_at + args.warmup]
        if len(intro) < 2:
            raise RuntimeError("too few attract screens for a rate")
        screens = len(intro) - 1
        rate = screens * UPDATES_PER_ATTRACT_SCREEN / (intro[-1] - intro[0])
        return {
            "wall": wall,
            "game_cpu": used[0],
            "ref_cpu": used[1],
            "game_xvfb_cpu": used[2],
            "ref_xvfb_cpu": used[3],
            "slice_ratios": slice_ratios,
            "load": (load_before, load_after),
            "rate": rate,
            "rate_span": intro[-1] - intro[0],
            "rate_screens": screens,
        }
    finally:
        for p in programs:
            p.stop()
        for proc, _ in servers:
            harness.end_group(proc)
        for d in workdirs:
            shutil.rmtree(d, ignore_errors=True)


# ------------------------------------------------------------------ start-up


def time_to_first_trace(binary, workdir, display, env=None):
    """Seconds from exec to the first "GS_INTRO_GAMENAME,0" line on a pipe
    that is drained as fast as the game fills it, the CPU seconds the game
    had used by then (which a busy machine stretches far less), and the
    loading lines it wrote before it. `env` is added to the environment."""
    environment = dict(os.environ, DISPLAY=display)
    environment.update(env or {})
    marker = (READY_LINE + "\n").encode()
    loading = b"loading line "
    start = time.perf_counter()
    proc = subprocess.Popen([binary], cwd=workdir, env=environment, stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                            start_new_session=True, preexec_fn=harness.die_with_parent)
    try:
        fd = proc.stdout.fileno()
        pending, loaded = b"", 0
        while True:
            if not select.select([fd], [], [], 60)[0]:
                raise RuntimeError("the game wrote no first trace line within 60 s")
            chunk = os.read(fd, 1 << 20)
            now = time.perf_counter()
            if not chunk:
                raise RuntimeError("the game ended before its first trace line")
            # Only whole lines are looked at, each once, so that reading 100k
            # loading lines costs next to nothing.
            pending += chunk
            end = pending.rfind(b"\n") + 1
            if not end:
                continue
            lines, pending = b"\n" + pending[:end], pending[end:]
            at = lines.find(b"\n" + marker)
            if at >= 0:
                loaded += lines[:at].count(b"\n" + loading)
                return now - start, cpu_seconds(proc.pid), loaded
            loaded += lines.count(b"\n" + loading)
    finally:
        harness.end_group(proc)  # SIGTERM to the game, then wait for it
        proc.stdout.close()


def measure_startup(args, shield):
    with shield():
        server, display = harness.start_xvfb()
    workdir = game_workdir(args.data)
    save = os.path.join(workdir, "savedat.bin")
    text = team_file(args.startup_teams)
    results = {}
    try:
        for label, contents in (("none", None), ("large", text)):
            times, cpu = [], []
            for _ in range(args.startup_runs):
                if contents is None:
                    if os.path.exists(save):
                        os.unlink(save)
                else:
                    with open(save, "w") as f:
                        f.write(contents)
                with shield():
                    wall, used, _ = time_to_first_trace(args.game, workdir, display)
                times.append(wall)
                cpu.append(used)
            results[label] = times
            results[label + "_cpu"] = cpu
        results["load"] = load_average()
        return results
    finally:
        harness.end_group(server)
        shutil.rmtree(workdir, ignore_errors=True)


# ------------------------------------------------------------------ save point


def measure_save(args, shield):
    with shield():
        out = subprocess.run([args.save_bench], check=True, stdout=subprocess.PIPE, text=True,
                             stdin=subprocess.DEVNULL, timeout=600).stdout
    for line in out.splitlines():
        fields = line.split()
        if fields and fields[0] == "100000":
            return {"changed": float(fields[2]), "unchanged": float(fields[3]),
                    "load": load_average(), "output": out}
    raise RuntimeError("save_bench printed no 100000 row:\n" + out)


# ------------------------------------------------------------------ memory soak


class Driver:
    """Plays visits through the end-to-end harness and waits until the
    attract screens are back. The names of the loaded teams come from the
    loading lines."""

    def __init__(self, game, words):
        self.game = game
        self.words = words
        self.created = 0
        self.visits = {}
        self.failures = 0

    def back_to_attract(self, timeout=90):
        """Reads trace lines up to the attract screens, answering a
        relationship menu that a lone player's found partner brings up."""
        deadline = time.monotonic() + timeout
        while True:
            _, line = self.game.next_line(max(0.0, deadline - time.monotonic()))
            if INTRO.fullmatch(line):
                return
            if line.startswith("GS_TITLE_RELATIONSHIPSELECT"):
                self.game.choose(0)

    def new_pair(self, n):
        self.game.new_game(relationship=n % 4)
        self.created += 1
        self.back_to_attract()

    def new_single(self, _):
        self.game.new_game(relationship=None)
        self.created += 1
        self.back_to_attract()

    def returning(self, name, keys):
        self.game.log_in(name)
        _, line = self.game.wait_for_line(r"GS_CONTINUE_(WELCOMEBACK|NAMENOTFOUND),[01]", 5)
        if "WELCOMEBACK" in line:
            self.game.wait_for_line(r"GS_GAME_CONFIRMATION,[01]", 5)
            self.game.answer(*keys)
        self.back_to_attract()

    def loaded_yes(self, n):
        self.returning(self.words[(n * 7) % len(self.words)], ("a", "j"))

    def created_no(self, n):
        # The teams made here take the first free names: every word with suffix 1.
        name = self.words[(n // 2) % max(1, min(self.created, len(self.words)))] + "1"
        self.returning(name, ("z", "m"))

    def unknown(self, n):
        self.returning(self.words[n % len(self.words)] + "999", ())

    def escape(self, _):
        self.game.open_menu()
        self.game.escape()
        self.back_to_attract()

    def visit(self, n):
        kinds = [self.new_pair, self.loaded_yes, self.created_no, self.new_single,
                 self.loaded_yes, self.unknown, self.new_pair, self.escape]
        kind = kinds[n % len(kinds)]
        self.visits[kind.__name__] = self.visits.get(kind.__name__, 0) + 1
        try:
            kind(n)
            return True
        except harness.TestFailure as why:
            print(f"visit {n} ({kind.__name__}) went wrong: {why}", file=sys.stderr)
            self.failures += 1
            self.game.cursor = len(self.game.lines())
            self.game.press("Escape")
            try:
                self.back_to_attract(30)
            except harness.TestFailure:
                pass
            return False


def measure_memory(args):
    # One team per word with suffix 0: the loading lines then spell out the
    # vocabulary, and the teams stand at the start of every chain.
    save = "".join("0,%d,0,%d,\n" % (i, RELATIONSHIP_STARTS[i % 4]) for i in range(200))
    game = harness.Game(args.game, args.data, save=save)
    try:
        game.start()
        loading = [line for _, line in [game.next_line(30) for _ in range(200)]]
        game.expect_next(READY_LINE, 30)
        start_kib = rss_kib(game.proc.pid)
        words = [line[len("loading line "):] for line in loading]
        if not all(line.startswith("loading line ") and w.isalpha()
                   for line, w in zip(loading, words)):
            raise RuntimeError("the loading lines did not give the 200 code words")
        driver = Driver(game, words)
        samples = [(0.0, start_kib)]
        began = time.monotonic()
        n = 0
        while time.monotonic() - began < args.soak_minutes * 60:
            driver.visit(n)
            n += 1
            samples.append((time.monotonic() - began, rss_kib(game.proc.pid)))
            if game.proc.poll() is not None:
                raise RuntimeError("the game ended during the soak")
        if not INTRO.fullmatch(game.lines()[-1]):
            driver.back_to_attract(30)
        time.sleep(1)
        end_kib = rss_kib(game.proc.pid)
        return {
            "start": start_kib,
            "end": end_kib,
            "after_first": samples[1][1] if len(samples) > 1 else start_kib,
            "peak": max(k for _, k in samples + [(0, end_kib)]),
            "visits": n,
            "kinds": driver.visits,
            "failures": driver.failures,
            "created": driver.created,
            "minutes": (time.monotonic() - began) / 60,
            "samples": samples,
            "load": load_average(),
        }
    finally:
        game.close()


# ------------------------------------------------------------------ report


def cpu_model():
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return platform.processor() or "unknown"


def fmt_load(load):
    return "%.2f %.2f %.2f" % load


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build"),
                        help="build directory holding tovaquill and bench/ (default: build)")
    parser.add_argument("--data", default=os.path.join(ROOT, "data"),
                        help="directory holding wav/ and xm/ (default: data)")
    parser.add_argument("--idle-seconds", type=float, default=60)
    parser.add_argument("--rate-seconds", type=float, default=60)
    parser.add_argument("--warmup", type=float, default=5,
                        help="seconds after start-up before the idle window opens")
    parser.add_argument("--startup-runs", type=int, default=5)
    parser.add_argument("--startup-teams", type=int, default=100000)
    parser.add_argument("--soak-minutes", type=float, default=30)
    parser.add_argument("--quick", action="store_true",
                        help="a smoke run: 20 s idle, 30 s rate, 3 start-ups, 1 minute soak")
    parser.add_argument("--shield", action="store_true",
                        help="measure start-up and save points a second time under SCHED_RR "
                        "(root only), shielded from the other work of a shared machine; the "
                        "goals are then judged on those figures")
    parser.add_argument("--only", default=",".join(PARTS),
                        help="comma-separated parts to run: " + ", ".join(PARTS))
    args = parser.parse_args()
    if args.quick:
        args.idle_seconds, args.rate_seconds = 20, 30
        args.startup_runs, args.soak_minutes, args.warmup = 3, 1, 3
    args.game = os.path.join(os.path.abspath(args.build), "tovaquill")
    args.reference = os.path.join(os.path.abspath(args.build), "bench", "reference_loop")
    args.save_bench = os.path.join(os.path.abspath(args.build), "bench", "save_bench")
    args.data = os.path.abspath(args.data)
    parts = [p.strip() for p in args.only.split(",") if p.strip()]
    unknown = [p for p in parts if p not in PARTS]
    if unknown:
        parser.error("unknown parts: " + ", ".join(unknown))
    signal.signal(signal.SIGTERM, lambda *_: sys.exit("terminated"))

    print("date:    %s" % datetime.datetime.now().astimezone().strftime("%Y-%m-%d %H:%M %Z"))
    print("machine: %d cores, %s, %s" % (os.cpu_count(), cpu_model(), platform.platform()))
    print("command: %s" % " ".join([os.path.basename(sys.argv[0])] + sys.argv[1:]))
    print("load average at start: %s" % fmt_load(load_average()))
    sys.stdout.flush()

    rows = []  # (measure, value, goal, met)
    notes = []

    if "idle" in parts:
        r = measure_idle_and_rate(args)
        game_pct = 100 * r["game_cpu"] / r["wall"]
        ref_pct = 100 * r["ref_cpu"] / r["wall"]
        ratio = r["game_cpu"] / r["ref_cpu"] if r["ref_cpu"] > 0 else float("inf")
        rows.append(("idle CPU, game on the attract screens", "%.1f %% of a core" % game_pct,
                     "", ""))
        rows.append(("idle CPU, reference loop", "%.1f %% of a core" % ref_pct, "", ""))
        rows.append(("idle CPU, game / reference (%.0f s side by side)" % r["wall"],
                     "%.2fx" % ratio, "<= 1.15x", "yes" if ratio <= 1.15 else "no"))
        rate = r["rate"]
        rows.append(("updates per second (%d attract screens, %.0f s)"
                     % (r["rate_screens"], r["rate_span"]), "%.2f" % rate, "%.1f +- 0.5" % facts.RATE,
                     "yes" if abs(rate - facts.RATE) <= 0.5 else "no"))
        sr = r["slice_ratios"]
        notes.append("idle: ratio per 10 s slice %s; Xvfb CPU behind the game %.1f %%, behind "
                     "the reference %.1f %%; load average %s before, %s after"
                     % (" ".join("%.2f" % x for x in sr),
                        100 * r["game_xvfb_cpu"] / r["wall"], 100 * r["ref_xvfb_cpu"] / r["wall"],
                        fmt_load(r["load"][0]), fmt_load(r["load"][1])))
        # The four programs measured here make about half a core of load themselves.
        if max(r["load"][0][0], r["load"][1][0]) > os.cpu_count() + 1:
            notes.append("idle: the machine was busy (load average above the core count); "
                         "rerun with --only idle on a quieter machine to confirm the ratio")
    modes = [("", Unshielded)]
    if args.shield:
        if can_shield():
            modes.append((", SCHED_RR", Shielded))
        else:
            notes.append("--shield: SCHED_RR is not allowed here (needs root); plain figures only")
    goal_mode = modes[-1][0]  # goals are judged on the shielded figures when there are some
    if "startup" in parts:
        for mode, shield in modes:
            r = measure_startup(args, shield)
            large = statistics.median(r["large"])
            judged = mode == goal_mode
            rows.append(("start-up to first trace line, %dk teams (median of %d%s)"
                         % (args.startup_teams // 1000, len(r["large"]), mode), "%.3f s" % large,
                         "<= 0.3 s" if judged else "",
                         ("yes" if large <= 0.3 else "no") if judged else ""))
            rows.append(("start-up to first trace line, no save file (median of %d%s)"
                         % (len(r["none"]), mode), "%.3f s" % statistics.median(r["none"]), "",
                         ""))
            rows.append(("CPU time to first trace line, %dk teams / no save file (median%s)"
                         % (args.startup_teams // 1000, mode), "%.3f s / %.3f s"
                         % (statistics.median(r["large_cpu"]), statistics.median(r["none_cpu"])),
                         "", ""))
            notes.append("start-up runs%s (wall s): %dk teams %s; no save file %s; load average %s"
                         % (mode, args.startup_teams // 1000,
                            " ".join("%.3f" % t for t in r["large"]),
                            " ".join("%.3f" % t for t in r["none"]), fmt_load(r["load"])))
    if "save" in parts:
        for mode, shield in modes:
            r = measure_save(args, shield)
            judged = mode == goal_mode
            rows.append(("save point with a change, 100k teams (save_bench, slowest of 5%s)"
                         % mode, "%.3f s" % r["changed"], "<= 0.1 s" if judged else "",
                         ("yes" if r["changed"] <= 0.1 else "no") if judged else ""))
            rows.append(("save point with nothing new, 100k teams (slowest of 5%s)" % mode,
                         "%.4f s" % r["unchanged"], "", ""))
            notes.append("save_bench%s, load average %s:\n    %s"
                         % (mode, fmt_load(r["load"]), r["output"].strip().replace("\n", "\n    ")))
    if "memory" in parts:
        r = measure_memory(args)
        growth = (r["end"] - r["start"]) / 1024
        rows.append(("resident memory after the first trace line", "%.1f MiB" % (r["start"] / 1024),
                     "", ""))
        rows.append(("resident memory after %.0f min of visits (%d)" % (r["minutes"], r["visits"]),
                     "%.1f MiB" % (r["end"] / 1024), "", ""))
        rows.append(("resident memory growth", "%+.2f MiB" % growth, "< 2 MiB",
                     "yes" if growth < 2 else "no"))
        trend = r["samples"][:: max(1, len(r["samples"]) // 8)] + [r["samples"][-1]]
        notes.append("memory: after the first visit %.1f MiB, peak %.1f MiB; visits %s, %d teams "
                     "made, %d visits that went astray; load average %s\n    RSS (min:MiB) %s"
                     % (r["after_first"] / 1024, r["peak"] / 1024,
                        ", ".join("%s %d" % kv for kv in sorted(r["kinds"].items())),
                        r["created"], r["failures"], fmt_load(r["load"]),
                        " ".join("%.0f:%.1f" % (t / 60, k / 1024) for t, k in trend)))

    width = max(len(row[0]) for row in rows) if rows else 10
    vwidth = max(len(row[1]) for row in rows) if rows else 5
    print()
    print("| %-*s | %-*s | %-11s | %-3s |" % (width, "measure", vwidth, "value", "goal", "met"))
    print("|%s|%s|%s|%s|" % ("-" * (width + 2), "-" * (vwidth + 2), "-" * 13, "-" * 5))
    for measure, value, goal, met in rows:
        print("| %-*s | %-*s | %-11s | %-3s |" % (width, measure, vwidth, value, goal, met))
    print()
    for note in notes:
        print(note)
    print("load average at end: %s" % fmt_load(load_average()))

if __name__ == "__main__":
    main()
