"""What a silent teams database costs a kiosk, on a throwaway local cluster
and a private Xvfb. Prints figures; asserts nothing.

- Frame times, healthy, cut off and frozen, side by side in one run of the
  real game, which reaches its database through a network gate
  (tests/support/netgate.py): a window with the server answering; one as
  long with the gate silent (packets lost, this kiosk alone cut off: it
  answers log-ins from its copy of the teams and welcomes with its leased
  names); then, once the gate has healed and the kiosk has written its
  journal, one with every server process stopped (SIGSTOP, as a paused
  machine leaves it). Visits are played through all three (welcomes,
  log-ins, confirmations, unknown names), so the store is asked all along.
  A frame's time is the gap between two of its watchdog pings: the game
  gets NOTIFY_SOCKET with WATCHDOG_USEC of 4 ms and pings at most every
  WATCHDOG_USEC / 4, so once per frame, and sd_notify is one datagram on a
  socket, which changes nothing else in the loop as long as the listener,
  a process of its own, drains the socket. Longest frame and p99 of
  each window, and their ratio to the healthy one. --teams puts more teams
  in the database (the first 200 as always, the rest after them), so the
  kiosk's copy is as large as a big event's.
- Reconnect attempts per minute during an outage: the game's connection
  string names a Unix socket of this script's own, which counts the
  connections it accepts and either never answers them (silence: libpq gives
  up at the connection's own time-out) or closes each at once (refusal, as
  a server that is shutting down or full says). A server that is simply
  stopped refuses without anything to count, so this stands in for it. The
  kiosk stays on its attract screens: no players, no questions, so the
  attempts are the worker's own back-off.

    cmake --build build -j2 --target tovaquill tovaquill-teams
    python3 bench/store_outage_bench.py --build build           # about 9 minutes
    python3 bench/store_outage_bench.py --build build --quick   # about 5 minutes
    python3 bench/store_outage_bench.py --build build --only frames --teams 100000  # 5 minutes
"""

import argparse
import datetime
import multiprocessing
import os
import select
import shutil
import socket
import statistics
import struct
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
import harness  # noqa: E402
from netgate import NetGate  # noqa: E402
from pgcluster import PgCluster  # noqa: E402
from run_benchmarks import fmt_load, load_average  # noqa: E402

WATCHDOG_USEC = 4000
SO_TIMESTAMPNS = getattr(socket, "SO_TIMESTAMPNS", 35)  # Linux; also the ancillary type
FRIENDS = 1
# One team per word, each at the start of a chain: the loading lines spell the words.
TEAMS = "".join("0,%d,0,%d,\n" % (i, [17, 9, 1, 23][i % 4]) for i in range(200))
WINDOWS = ("healthy", "cut off", "frozen")
SAID = {"healthy": "server healthy", "cut off": "kiosk cut off (gate silent)",
        "frozen": "server frozen"}


def team_text(teams):
    """The 200 teams above, then teams with the next names, over every task."""
    return TEAMS + "".join("0,%d,%d,%d,\n" % (i % 200, i // 200, i % 29)
                           for i in range(200, teams))


def percentile(values, fraction):
    values = sorted(values)
    return values[min(len(values) - 1, int(len(values) * fraction))]


# ------------------------------------------------------------------ frame times


def _listen(path, conn):
    """The notify socket's end, until the parent asks for what came."""
    try:
        # Ahead of a busy machine's other work, as systemd would be (root only).
        os.sched_setscheduler(0, os.SCHED_FIFO, os.sched_param(10))
    except (OSError, AttributeError):
        pass
    sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
    sock.setsockopt(socket.SOL_SOCKET, SO_TIMESTAMPNS, 1)
    sock.bind(path)
    conn.send("ready")
    messages = []
    # Kernel times are wall-clock; the windows are on the monotonic clock.
    offset = time.time() - time.monotonic()
    while True:
        readable, _, _ = select.select([sock, conn], [], [])
        if sock in readable:
            data, ancillary, _, _ = sock.recvmsg(4096, socket.CMSG_SPACE(16))
            arrived = time.monotonic()
            for level, kind, value in ancillary:
                if level == socket.SOL_SOCKET and kind == SO_TIMESTAMPNS:
                    seconds, nanoseconds = struct.unpack("qq", value[:16])
                    arrived = seconds + nanoseconds / 1e9 - offset
            messages.append((arrived, data.decode(errors="replace")))
        if conn in readable:
            try:
                conn.recv()
                conn.send(messages)
            except EOFError:
                pass  # the parent is gone
            return


class NotifyProcess:
    """The service manager's end of the notify protocol, as
    tests/e2e/notify_listener.py has it, but in a process of its own. The
    game's sd_notify blocks once ten datagrams wait (Linux's default
    net.unix.max_dgram_qlen): a listener thread waiting for this script's
    interpreter lock (the gate's relay, the harness's screenshots) stalled
    the very frames it timed, by up to a third of a second. As root it runs
    under SCHED_FIFO, so that other work on a busy machine does not starve
    it either."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="tovaquill-notify-")
        self.path = os.path.join(self.dir, "notify")
        self.messages = []  # (monotonic seconds, text), once closed
        context = multiprocessing.get_context("fork")
        self._conn, child = context.Pipe()
        self._proc = context.Process(target=_listen, args=(self.path, child), daemon=True)
        self._proc.start()
        child.close()
        try:
            if not self._conn.poll(10):
                raise EOFError
            self._conn.recv()
        except EOFError:
            self.close()
            raise RuntimeError("the notify listener did not start") from None

    def env(self, watchdog_usec):
        return {"NOTIFY_SOCKET": self.path, "WATCHDOG_PID": None,
                "WATCHDOG_USEC": str(watchdog_usec)}

    def close(self):
        if self._proc.is_alive():
            try:
                self._conn.send("stop")
                if self._conn.poll(30):
                    self.messages = self._conn.recv()
            except (EOFError, OSError):
                pass  # it ended on its own: no frames to tell
        self._proc.join(5)
        if self._proc.is_alive():
            self._proc.kill()
        self._conn.close()
        shutil.rmtree(self.dir, ignore_errors=True)


def back_to_attract(game):
    """Plays the visit out: both players say yes at a confirmation, the first
    relationship for a lone player's partner."""
    while True:
        _, line = game.next_line(90)
        if harness.INTRO_LINE.fullmatch(line):
            return
        if line.startswith("GS_GAME_CONFIRMATION"):
            game.answer("a", "j")
        elif line.startswith("GS_TITLE_RELATIONSHIPSELECT"):
            game.choose(0)


def visit(game, words, n):
    kind = n % 3
    if kind == 0:
        game.new_game(relationship=FRIENDS)
    else:
        game.log_in(words[(n * 7) % len(words)] + ("" if kind == 1 else "999"))
    back_to_attract(game)


def play(game, words, seconds, first):
    """Visits until `seconds` have passed; returns (start, end, visits)."""
    start = time.monotonic()
    n = first
    while time.monotonic() - start < seconds:
        try:
            visit(game, words, n)
        except harness.TestFailure as why:
            print(f"visit {n} went astray: {why}", file=sys.stderr)
            game.cursor = len(game.lines())
            game.press("Escape")
            game.wait_for_line(harness.INTRO_LINE.pattern, 60)
        n += 1
    return start, time.monotonic(), n - first


def frame_times(listener, start, end):
    """Each frame's milliseconds in the window, with the time it ended."""
    times = [t for t, text in listener.messages[:] if start < t <= end and text == "WATCHDOG=1"]
    return [((b - a) * 1000, b) for a, b in zip(times, times[1:])]


def screen_at(game, when):
    """The screen whose trace line came last before `when`."""
    lines = [line for t, line in game.trace if t <= when and not line.startswith("loading")]
    return lines[-1].split(",")[0] if lines else "start-up"


def longest_frames(game, frames, count=3):
    worst = sorted(frames, reverse=True)[:count]
    return ", ".join(f"{ms:.0f} ms on {screen_at(game, t)}" for ms, t in worst)


def outage(game, words, seconds, first, word, begin):
    """Visits for `seconds` from the moment `begin` cuts the database off,
    the first of them a team at its confirmation when it does. Returns
    (start, end, visits)."""
    game.log_in(word)
    game.wait_for_line("GS_GAME_CONFIRMATION,0", 30)
    begin()
    start = time.monotonic()
    game.answer("a", "j")
    back_to_attract(game)
    window = play(game, words, seconds - (time.monotonic() - start), first)
    return start, window[1], window[2] + 1


def journal_emptied(game, timeout):
    """Seconds until the kiosk's journal is empty, or None after `timeout`."""
    path = os.path.join(game.rundir or game.workdir, "teams-journal")
    start = time.monotonic()
    while time.monotonic() - start < timeout:
        if not os.path.exists(path) or os.path.getsize(path) == 0:
            return time.monotonic() - start
        time.sleep(0.05)
    return None


def measure_frames(args):
    listener = NotifyProcess()
    windows, load = {}, []
    try:
        with PgCluster() as cluster, NetGate.for_cluster(cluster) as gate:
            cluster.create_database("teams")
            # The kiosk's way to its database goes through the gate, so that
            # it alone can be cut off; the import takes the cluster's own.
            harness.import_teams(harness.report_tool(args.game), cluster.uri("teams"),
                                 team_text(args.teams), cluster.dir)
            env = dict(listener.env(watchdog_usec=WATCHDOG_USEC),
                       TOVAQUILL_TEAMS=gate.uri("teams"))
            game = harness.Game(args.game, args.data, env=env)
            try:
                game.start()
                words = [game.next_line(60)[1][len("loading line "):] for _ in range(200)]
                game.wait_for_line("GS_INTRO_GAMENAME,0", 60)
                load.append(load_average())
                windows["healthy"] = play(game, words, args.window, 0)
                load.append(load_average())
                visits = windows["healthy"][2]
                try:
                    windows["cut off"] = outage(game, words, args.window, visits, words[2],
                                                gate.silence)
                finally:
                    gate.heal()
                load.append(load_average())
                windows["merged"] = journal_emptied(game, 120)
                visits += windows["cut off"][2]
                try:
                    windows["frozen"] = outage(game, words, args.window, visits, words[1],
                                               cluster.freeze)
                finally:
                    cluster.thaw()
                load.append(load_average())
            finally:
                game.close()
    finally:
        listener.close()
    frames = {label: frame_times(listener, windows[label][0], windows[label][1])
              for label in WINDOWS}
    return {"windows": windows, "load": load,
            "frames": {label: [ms for ms, _ in f] for label, f in frames.items()},
            "worst": {label: longest_frames(game, f) for label, f in frames.items()}}


# ------------------------------------------------------------------ reconnects


class FakeServer:
    """A Unix socket where a PostgreSQL server's would be, counting the
    connections it accepts."""

    def __init__(self, directory, answer):
        self.path = os.path.join(directory, ".s.PGSQL.5432")
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.bind(self.path)
        self.sock.listen(64)
        self.answer = answer
        self.accepted = []  # monotonic times
        self.held = []
        threading.Thread(target=self._serve, daemon=True).start()

    def _serve(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            self.accepted.append(time.monotonic())
            if self.answer == "refusal":
                conn.close()
            else:
                self.held.append(conn)  # silence: open, never a byte

    def close(self):
        self.sock.close()
        for conn in self.held:
            conn.close()


def measure_reconnects(args, answer):
    directory = tempfile.mkdtemp(prefix="tovaquill-silent-")
    server = FakeServer(directory, answer)
    game = harness.Game(args.game, args.data,
                        env={"TOVAQUILL_TEAMS": f"postgresql:///teams?host={directory}"
                                                "&user=tovaquill"})
    try:
        game.start()
        began = game.started_at
        game.expect_next("GS_INTRO_GAMENAME,0", 30)
        time.sleep(max(0.0, began + args.outage - time.monotonic()))
        running = game.proc.poll() is None
    finally:
        game.close()
        server.close()
        shutil.rmtree(directory, ignore_errors=True)
    times = [t - began for t in server.accepted if t - began <= args.outage]
    minutes = [sum(1 for t in times if m * 60 <= t < (m + 1) * 60)
               for m in range(int(args.outage // 60))]
    return {"times": times, "minutes": minutes, "running": running}


# ------------------------------------------------------------------ report


def report_frames(args, r):
    stats = {}
    print(f"frames with {args.teams:,} teams in the database:")
    for label in WINDOWS:
        frames = r["frames"][label]
        start, end, visits = r["windows"][label]
        stats[label] = (max(frames), percentile(frames, 0.99))
        print(f"frames, {SAID[label]}: {len(frames)} frames in {end - start:.0f} s"
              f" ({visits} visits), longest {max(frames):.1f} ms, p99"
              f" {percentile(frames, 0.99):.1f} ms, median {statistics.median(frames):.1f} ms;"
              f" longest: {r['worst'][label]}")
    for label in WINDOWS[1:]:
        longest = stats[label][0] / stats["healthy"][0]
        p99 = stats[label][1] / stats["healthy"][1]
        print(f"frames, {label} / healthy: longest {longest:.2f}x, p99 {p99:.2f}x (goal <= 1.2x);"
              f" longest frame while {label} {stats[label][0]:.1f} ms (goal < 100 ms)")
    merged = r["windows"]["merged"]
    print("journal written after the heal, the kiosk on its attract screens: "
          + (f"{merged:.1f} s" if merged is not None else "NOT within 120 s"))
    print(f"load average before, between and after the windows: "
          f"{' / '.join(fmt_load(x) for x in r['load'])}")
    sys.stdout.flush()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--data", default=os.path.join(ROOT, "data"),
                        help="the directory holding wav/ and xm/")
    parser.add_argument("--window", type=float, default=60,
                        help="seconds of each frame-time window (healthy, cut off, frozen)")
    parser.add_argument("--outage", type=float, default=120,
                        help="seconds of each reconnection count (silence, refusal)")
    parser.add_argument("--teams", type=int, default=200,
                        help="teams in the database for the frame times (at least 200)")
    parser.add_argument("--only", choices=("frames", "reconnects"), help="one part alone")
    parser.add_argument("--quick", action="store_true", help="20 s windows, 60 s outages")
    args = parser.parse_args()
    if args.teams < 200:
        parser.error("--teams: at least the 200 teams whose words the visits use")
    if args.quick:
        args.window, args.outage = 20, 60
    args.game = os.path.join(os.path.abspath(args.build), "tovaquill")
    args.data = os.path.abspath(args.data)

    print("date:    %s" % datetime.datetime.now().astimezone().strftime("%Y-%m-%d %H:%M %Z"))
    print("command: %s" % " ".join([os.path.basename(sys.argv[0])] + sys.argv[1:]))
    print(f"load average at start: {fmt_load(load_average())}")
    sys.stdout.flush()

    if args.only != "reconnects":
        report_frames(args, measure_frames(args))
    if args.only == "frames":
        print(f"load average at end: {fmt_load(load_average())}")
        return
    for answer in ("silence", "refusal"):
        c = measure_reconnects(args, answer)
        per_minute = len(c["times"]) / (args.outage / 60)
        print(f"reconnect attempts, server {answer}: {len(c['times'])} in {args.outage:.0f} s"
              f" ({per_minute:.1f} a minute; by minute: {' '.join(map(str, c['minutes']))});"
              f" at s {' '.join(f'{t:.1f}' for t in c['times'])}"
              f"{'' if c['running'] else '; THE KIOSK ENDED'}")
        sys.stdout.flush()
    print(f"load average at end: {fmt_load(load_average())}")


if __name__ == "__main__":
    main()
