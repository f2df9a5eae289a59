"""Figures for the kiosks' team store over long links: K venues, each a
network namespace whose link to the host is delayed both ways by a
wirefilter (the kernel has no netem), one PostgreSQL server on the host's
bridge with 100,000 teams, N kiosk processes per venue at one visit a
second. The first venue's link is a plain one, the yardstick. Prints per
venue the round trip measured from it (a TCP connect to the server's
address, which costs one round trip, idle and under load), welcome, log in
and confirm p50 and p99, the log-ins answered after more than 1 s (from the
kiosk's copy) and how often its kiosks went offline; then the server's CPU
seconds and memory (the postgres processes' proportional set, from /proc)
per kiosk. Asserts nothing. Needs
root, ip and vde2 (scripts/setup.sh); everything it makes (namespaces,
bridges, taps, switches, wirefilters, the cluster) goes again, also when it
fails or is interrupted.

    cmake --build build --target store_visits
    sudo python3 bench/venues_bench.py --build build              # 4 x 16 kiosks, 120 visits
    sudo python3 bench/venues_bench.py --build build --kiosks-per-venue 64 --visits 600   # full
"""

import argparse
import os
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "support"))
from pgcluster import PgCluster  # noqa: E402
from store_bench import fill  # noqa: E402


class VenueServer(PgCluster):
    """The throwaway cluster on a TCP port of its own and with room for
    every kiosk's connection (the test cluster allows 60)."""

    def __init__(self, port, max_connections):
        super().__init__()
        self.port = port
        self.max_connections = max_connections

    def start(self):
        self._run_pg_ctl(
            "-w", "-t", "30", "-o",
            f"-k {self.dir} -c listen_addresses='{self.listen_addresses}' -c port={self.port}"
            " -c fsync=off -c synchronous_commit=off -c full_page_writes=off"
            f" -c max_connections={self.max_connections}", "start")

    def uri(self, name):
        return super().uri(name) + f"&port={self.port}"


class Undo:
    """Shell lines that take down what was made, newest first, kept in a file
    a watchdog runs once this process is gone, however it went."""

    def __init__(self, work):
        self.path = os.path.join(work, "undo.sh")
        self.lines = []
        self._write()
        self.watchdog = subprocess.Popen(
            ["sh", "-c", f"trap '' INT HUP TERM; cat >/dev/null; sh {self.path}"],
            stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            start_new_session=True)

    def _write(self):
        with open(self.path + ".new", "w") as f:
            f.write("".join(f"{line} >/dev/null 2>&1\n" for line in reversed(self.lines)))
        os.replace(self.path + ".new", self.path)

    def add(self, line):
        self.lines.append(line)
        self._write()

    def drop(self, line):
        self.lines.remove(line)
        self._write()

    def run(self):
        self.watchdog.stdin.close()
        self.watchdog.wait()


def sh(*argv):
    done = subprocess.run(argv, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE, text=True)
    if done.returncode != 0:
        raise RuntimeError(f"{' '.join(argv)}: {done.stderr.strip()}")


def mac(i, host):
    return f"02:13:{i >> 8:02x}:{i & 255:02x}:00:{host:02x}"


def make_network(undo, work, prefix, net, venues, jitter_ms):
    """The host's bridge at NET.0.1 and a namespace per venue at NET.(i+1).2,
    each on the bridge through a wirefilter delaying both ways by half its
    round trip. Static neighbours: no ARP asked across the delay."""
    bridge = f"{prefix}b"
    server = f"{net}.0.1"
    sh("ip", "link", "add", bridge, "type", "bridge")
    undo.add(f"ip link del {bridge}")
    sh("ip", "link", "set", bridge, "address", mac(0xffff, 1))
    sh("ip", "addr", "add", f"{server}/16", "dev", bridge)
    sh("ip", "link", "set", bridge, "up")
    namespaces = []
    for i, rtt in enumerate(venues):
        ns, host_end, address = f"{prefix}n{i}", f"{prefix}h{i}", f"{net}.{i + 1}.2"
        sh("ip", "netns", "add", ns)
        undo.add(f"ip netns del {ns}")
        sh("ip", "link", "add", host_end, "type", "veth", "peer", "name", "eth0", "netns", ns)
        undo.add(f"ip link del {host_end}")
        sh("ip", "-n", ns, "link", "set", "eth0", "address", mac(i, 2))
        sh("ip", "-n", ns, "addr", "add", f"{address}/16", "dev", "eth0")
        sh("ip", "-n", ns, "link", "set", "lo", "up")
        sh("ip", "-n", ns, "link", "set", "eth0", "up")
        if rtt == 0:
            sh("ip", "link", "set", host_end, "master", bridge, "up")
        else:
            near, tap_a, tap_b = f"{prefix}v{i}", f"{prefix}a{i}", f"{prefix}t{i}"
            sh("ip", "link", "add", near, "type", "bridge")
            undo.add(f"ip link del {near}")
            sh("ip", "link", "set", near, "up")
            sh("ip", "link", "set", host_end, "master", near, "up")
            for tap, master in ((tap_a, near), (tap_b, bridge)):
                sh("ip", "tuntap", "add", "dev", tap, "mode", "tap")
                undo.add(f"ip link del {tap}")
                sh("ip", "link", "set", tap, "master", master, "up")
            sock, log = f"{work}/vde{i}", f"{work}/vde{i}.log"
            sh("sh", "-c", f"vde_switch --daemon --hub --tap {tap_a} --sock {sock}"
                           f" --pidfile {sock}.pid </dev/null >{log} 2>&1")
            undo.add(f"kill $(cat {sock}.pid)")
            half, spread = rtt / 2, jitter_ms / 2
            sh("sh", "-c", f"setsid -f sh -c 'echo $$ > {sock}.wf.pid; sleep infinity |"
                           f" wirefilter -v {sock}:tap://{tap_b} -d {half:g}+{spread:g}'"
                           f" </dev/null >{log}.wf 2>&1")
            undo.add(f"kill -- -$(cat {sock}.wf.pid)")
        sh("ip", "-n", ns, "neigh", "replace", server, "lladdr", mac(0xffff, 1), "dev", "eth0",
           "nud", "permanent")
        sh("ip", "neigh", "replace", address, "lladdr", mac(i, 2), "dev", bridge, "nud",
           "permanent")
        namespaces.append(ns)
    return server, namespaces


PROBE = """
import socket, sys, time
address, port, count, gap = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), float(sys.argv[4])
for _ in range(count):
    s = socket.socket()
    s.settimeout(5)
    began = time.monotonic()
    try:
        s.connect((address, port))
    except ConnectionRefusedError:
        pass
    except OSError:
        print("lost")
        continue
    finally:
        s.close()
    print((time.monotonic() - began) * 1000)
    time.sleep(gap)
"""


def round_trips(ns, server, port, count=20, gap=0.2):
    """Milliseconds of TCP connects from the namespace to a closed port of
    the server's address: the refusal comes back after one round trip."""
    out = subprocess.run(["ip", "netns", "exec", ns, sys.executable, "-c", PROBE, server,
                          str(port), str(count), str(gap)],
                         capture_output=True, text=True, timeout=count * 6).stdout.split()
    return [float(x) for x in out if x != "lost"], out.count("lost")


def closed_port(server):
    with socket.socket() as probe:
        probe.bind((server, 0))
        return probe.getsockname()[1]


def server_usage(cluster):
    """CPU seconds of the postgres processes so far (ended backends counted
    in the postmaster's children's time) and their summed proportional and
    resident set sizes in kB."""
    tick = os.sysconf("SC_CLK_TCK")
    cpu, pss, rss = 0.0, 0, 0
    processes = cluster._server_processes()
    for n, pid in enumerate(processes):
        try:
            with open(f"/proc/{pid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            cpu += (int(fields[11]) + int(fields[12])) / tick
            if n == 0:
                cpu += (int(fields[13]) + int(fields[14])) / tick
            with open(f"/proc/{pid}/smaps_rollup") as f:
                for line in f:
                    if line.startswith("Pss:"):
                        pss += int(line.split()[1])
                    elif line.startswith("Rss:"):
                        rss += int(line.split()[1])
        except (OSError, IndexError):
            pass  # ended while we looked
    return cpu, pss, rss


def percentile(values, share):
    values = sorted(values)
    return values[min(len(values) - 1, int(len(values) * share))] if values else float("nan")


def run(args, work, undo):
    venues = [args.rtts[i % len(args.rtts)] for i in range(args.venues)]
    prefix = f"tq{os.getpid() % 100000}"
    server, namespaces = make_network(undo, work, prefix, args.net, venues, args.jitter)
    kiosk_count = args.venues * args.kiosks_per_venue
    with socket.socket() as probe:
        probe.bind((server, 0))
        port = probe.getsockname()[1]
    cluster = VenueServer(port, kiosk_count + 20)
    cluster.listen_addresses = server
    with cluster:
        with open(cluster.dir + "/data/pg_hba.conf", "a") as f:
            f.write(f"host all all {args.net}.0.0/16 trust\n")
        cluster.psql("postgres", "SELECT pg_reload_conf()")
        fill(cluster, args.program, "teams", args.teams)
        uri = f"postgresql://postgres@{server}:{port}/teams?sslmode=disable"
        refused = closed_port(server)
        idle = [round_trips(ns, server, refused, count=10) for ns in namespaces]

        kiosks = []
        try:
            for v, ns in enumerate(namespaces):
                for j in range(args.kiosks_per_venue):
                    k = v * args.kiosks_per_venue + j
                    base = f"{work}/k{k}"
                    with open(base + ".err", "w") as err:
                        kiosk = subprocess.Popen(
                            ["ip", "netns", "exec", ns, args.program, uri, str(k),
                             str(args.visits), str(7 + k), base + ".log", "--times",
                             base + ".times", "--pause", str(args.pause)],
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=err,
                            start_new_session=True)
                    undo.add(f"kill -s KILL -- -{kiosk.pid}")
                    kiosks.append((v, kiosk, base))
            loading = time.monotonic()
            while not all(os.path.exists(b + ".times.ready") or p.poll() is not None
                          for _, p, b in kiosks):
                if time.monotonic() - loading > 600:
                    raise RuntimeError("kiosks not loaded after 600 s")
                time.sleep(0.1)
            loaded = time.monotonic() - loading
            cpu_before = server_usage(cluster)[0]
            for _, _, base in kiosks:
                open(base + ".times.go", "w").close()
            began = time.monotonic()

            peak = [0, 0]
            loaded_rtts = [None] * len(namespaces)

            def sample():
                while any(p.poll() is None for _, p, _ in kiosks):
                    _, pss, rss = server_usage(cluster)
                    peak[0], peak[1] = max(peak[0], pss), max(peak[1], rss)
                    time.sleep(1)

            def probe(v, ns):
                loaded_rtts[v] = round_trips(ns, server, refused)

            sampler = threading.Thread(target=sample, daemon=True)
            sampler.start()
            # A third of the way in, when every kiosk is at its pace.
            expected = args.visits * args.pause / 1000
            time.sleep(min(expected / 3, 60))
            probes = [threading.Thread(target=probe, args=(v, ns), daemon=True)
                      for v, ns in enumerate(namespaces)]
            for t in probes:
                t.start()
            for t in probes:
                t.join()
            failed = 0
            for _, kiosk, _ in kiosks:
                failed += kiosk.wait() != 0
                undo.drop(f"kill -s KILL -- -{kiosk.pid}")
            took = time.monotonic() - began
            sampler.join()
            cpu = server_usage(cluster)[0] - cpu_before
        finally:
            for _, kiosk, _ in kiosks:
                if kiosk.poll() is None:
                    os.killpg(kiosk.pid, 9)
                    kiosk.wait()

    print(f"{args.venues} venues x {args.kiosks_per_venue} kiosks, {args.teams:,} teams,"
          f" {args.visits} visits each {args.pause} ms apart; jitter {args.jitter} ms on the"
          f" round trip; teams loaded by every kiosk in {loaded:.1f} s; visits took {took:.1f} s;"
          f" kiosks that failed: {failed}")
    for v, rtt in enumerate(venues):
        times = {"welcome": [], "login": [], "confirm": []}
        for venue, _, base in kiosks:
            if venue != v or not os.path.exists(base + ".times"):
                continue
            with open(base + ".times", encoding="ascii") as f:
                for line in f:
                    kind, ms = line.split()
                    times[kind].append(float(ms))
        (idle_ms, idle_lost), (load_ms, load_lost) = idle[v], loaded_rtts[v] or ([], 0)
        measured = (f"idle {statistics.median(idle_ms):.1f} ms" if idle_ms else "idle -") + \
            (f", under load {statistics.median(load_ms):.1f} ms"
             f" ({min(load_ms):.1f}-{max(load_ms):.1f})" if load_ms else ", under load -") + \
            (f", {idle_lost + load_lost} probes lost" if idle_lost + load_lost else "")
        figures = ", ".join(f"{kind} p50 {percentile(values, 0.5):.1f} p99"
                            f" {percentile(values, 0.99):.1f} ms (n={len(values)})"
                            for kind, values in times.items())
        copy = sum(ms > 1000 for ms in times["login"])
        offline, locks = 0, 0
        for venue, _, base in kiosks:
            if venue == v:
                with open(base + ".err", errors="replace") as f:
                    said = [line for line in f if "cannot be reached right now" in line]
                offline += len(said)
                locks += sum("lock timeout" in line for line in said)
        print(f"venue {v} (link {'plain' if rtt == 0 else f'{rtt:g} ms round trip'}): measured"
              f" round trip {measured}; {figures}; log-ins after more than 1 s (from the"
              f" copy): {copy} of {len(times['login'])}; kiosks gone offline {offline} times"
              f" ({locks} on a lock timeout)")
    print(f"server: {cpu:.1f} CPU s over the visits, {cpu / kiosk_count * 1000:.0f} ms per"
          f" kiosk ({cpu / took * 100:.0f}% of one CPU); peak proportional set"
          f" {peak[0] / 1024:.0f} MB, {peak[0] / kiosk_count:.0f} kB per kiosk (resident,"
          f" shared pages counted in each process: {peak[1] / 1024:.0f} MB)")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default="build")
    parser.add_argument("--venues", type=int, default=4)
    parser.add_argument("--rtts", default="0,50,100,150",
                        help="each venue's round trip in ms, in turn (0: a plain link)")
    parser.add_argument("--jitter", type=float, default=4,
                        help="the round trip's spread, in ms either way")
    parser.add_argument("--kiosks-per-venue", type=int, default=16)
    parser.add_argument("--visits", type=int, default=120, help="per kiosk")
    parser.add_argument("--pause", type=int, default=1000, help="ms between a kiosk's visits")
    parser.add_argument("--teams", type=int, default=100_000)
    parser.add_argument("--net", default="10.213", help="the private /16's first two bytes")
    args = parser.parse_args()
    args.rtts = [float(x) for x in args.rtts.split(",")]
    args.program = os.path.abspath(os.path.join(args.build, "tests", "store_visits"))
    if os.geteuid() != 0:
        sys.exit("needs root: it makes network namespaces, bridges and taps")
    work = tempfile.mkdtemp(prefix="tovaquill-venues-")
    undo = Undo(work)
    undo.add(f"rm -rf {work}")
    try:
        run(args, work, undo)
    finally:
        undo.run()


if __name__ == "__main__":
    main()
