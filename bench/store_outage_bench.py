"""What a silent teams database costs a kiosk, on a throwaway local cluster
and a private Xvfb. Prints figures; asserts nothing.

- Frame times, healthy and frozen, side by side in one run of the real game:
  a window with the server answering, then one as long with every server
  process stopped (SIGSTOP, as a lost network or a paused machine leaves
  it), visits played through both (welcomes, log-ins, confirmations, unknown
  names), so the store is asked all along. A frame's time is the gap between
  two of its watchdog pings: the game gets NOTIFY_SOCKET with WATCHDOG_USEC
  of 4 ms and pings at most every WATCHDOG_USEC / 4, so once per frame, and
  sd_notify is one datagram on a socket, which changes nothing else in the
  loop. Longest frame and p99 of each window, and their ratio.
- Reconnect attempts per minute during an outage: the game's connection
  string names a Unix socket of this script's own, which counts the
  connections it accepts and either never answers them (silence: libpq gives
  up at the connection's own time-out) or closes each at once (refusal, as
  a server that is shutting down or full says). A server that is simply
  stopped refuses without anything to count, so this stands in for it. The
  kiosk stays on its attract screens: no players, no questions, so the
  attempts are the worker's own back-off.

    cmake --build build -j2 --target tovaquill tovaquill-teams
    python3 bench/store_outage_bench.py --build build           # about 6 minutes
    python3 bench/store_outage_bench.py --build build --quick   # about 2 minutes
"""

import argparse
import datetime
import os
import shutil
import socket
import statistics
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
import harness  # noqa: E402
from notify_listener import NotifyListener  # noqa: E402
from pgcluster import PgCluster  # noqa: E402
from run_benchmarks import fmt_load, load_average  # noqa: E402

WATCHDOG_USEC = 4000
FRIENDS = 1
# One team per word, each at the start of a chain: the loading lines spell the words.
TEAMS = "".join("0,%d,0,%d,\n" % (i, [17, 9, 1, 23][i % 4]) for i in range(200))


def percentile(values, fraction):
    values = sorted(values)
    return values[min(len(values) - 1, int(len(values) * fraction))]


# ------------------------------------------------------------------ frame times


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


def measure_frames(args):
    listener = NotifyListener()
    try:
        with PgCluster() as cluster:
            uri = cluster.create_database("teams")
            harness.import_teams(harness.report_tool(args.game), uri, TEAMS, cluster.dir)
            env = dict(listener.env(watchdog_usec=WATCHDOG_USEC), TOVAQUILL_TEAMS=uri)
            game = harness.Game(args.game, args.data, env=env)
            try:
                game.start()
                words = [game.next_line(30)[1][len("loading line "):] for _ in range(200)]
                game.expect_next("GS_INTRO_GAMENAME,0", 30)
                load = [load_average()]
                healthy = play(game, words, args.window, 0)
                load.append(load_average())
                # A team at its confirmation when the server goes silent.
                game.log_in(words[1])
                game.wait_for_line("GS_GAME_CONFIRMATION,0", 30)
                cluster.freeze()
                try:
                    start = time.monotonic()
                    game.answer("a", "j")
                    back_to_attract(game)
                    frozen = play(game, words, args.window - (time.monotonic() - start), 1)
                    frozen = (start, frozen[1], frozen[2] + 1)
                    load.append(load_average())
                finally:
                    cluster.thaw()
            finally:
                game.close()
    finally:
        listener.close()
    frames = {label: frame_times(listener, w[0], w[1])
              for label, w in (("healthy", healthy), ("frozen", frozen))}
    return {"healthy": healthy, "frozen": frozen, "load": load,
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


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--data", default=os.path.join(ROOT, "data"),
                        help="the directory holding wav/ and xm/")
    parser.add_argument("--window", type=float, default=60,
                        help="seconds of each frame-time window (healthy, frozen)")
    parser.add_argument("--outage", type=float, default=120,
                        help="seconds of each reconnection count (silence, refusal)")
    parser.add_argument("--quick", action="store_true", help="20 s windows, 60 s outages")
    args = parser.parse_args()
    if args.quick:
        args.window, args.outage = 20, 60
    args.game = os.path.join(os.path.abspath(args.build), "tovaquill")
    args.data = os.path.abspath(args.data)

    print("date:    %s" % datetime.datetime.now().astimezone().strftime("%Y-%m-%d %H:%M %Z"))
    print("command: %s" % " ".join([os.path.basename(sys.argv[0])] + sys.argv[1:]))
    print(f"load average at start: {fmt_load(load_average())}")
    sys.stdout.flush()

    r = measure_frames(args)
    stats = {}
    for label in ("healthy", "frozen"):
        frames = r["frames"][label]
        start, end, visits = r[label]
        stats[label] = (max(frames), percentile(frames, 0.99))
        print(f"frames, server {label}: {len(frames)} frames in {end - start:.0f} s"
              f" ({visits} visits), longest {max(frames):.1f} ms, p99"
              f" {percentile(frames, 0.99):.1f} ms, median {statistics.median(frames):.1f} ms;"
              f" longest: {r['worst'][label]}")
    longest = stats["frozen"][0] / stats["healthy"][0]
    p99 = stats["frozen"][1] / stats["healthy"][1]
    print(f"frames, frozen / healthy: longest {longest:.2f}x, p99 {p99:.2f}x (goal <= 1.2x);"
          f" longest frame while frozen {stats['frozen'][0]:.1f} ms (goal < 100 ms)")
    print(f"load average before, between and after the windows: "
          f"{' / '.join(fmt_load(x) for x in r['load'])}")
    sys.stdout.flush()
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
