#!/usr/bin/env python3
"""Figures for the organiser's page (tovaquill-teams serve): the JSON answer's
time at 1k, 10k and 100k teams, from a save file and from a database on a
throwaway local cluster, and the time a fresh page in Debian's chromium takes
to show its totals at 100k teams. Two answer times: while a page polls (every
2 s, as the page does: the server's reader keeps the answer ready), and a
server's first answer, which waits for a whole read of the store (as after
10 s without a request). Then, at 100k teams, the JSON's p50 and p99 with 1
and with 200 pages polling at once over kept connections, the same 200 while
64 slow readers hold connections (each pipelines requests for a page file and
never reads an answer; one the server lets go is opened again), and a team's
story (the database's with three moves kept of every team). Prints figures
and asserts nothing; run it by hand after a build (about thirteen minutes;
`--only slow-readers` runs that part alone, in about three; `--only https`
the JSON with 200 pages polling a save file of 100k teams over plain HTTP and
over HTTPS, with a certificate of a throwaway CA, in about two):
    python3 bench/organiser_page_bench.py build/tovaquill-teams [--only slow-readers|https]
"""
import asyncio
import os
import random
import socket
import ssl
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "web"))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "support"))
from page_server import PageServer  # noqa: E402
from pgcluster import PgCluster  # noqa: E402
from throwaway_ca import ThrowawayCA  # noqa: E402

RUNS = 10
POLL = 2.0  # as the page polls
COLD_RUNS = 5
BROWSER_RUNS = 5
LOAD_SECONDS = 40  # of polling by many pages, after a first round
ONE_PAGE_SAMPLES = 30
STORIES = 60
SLOW_READERS = 64
SLOW_PIPELINED = 90  # requests each sends at once, below the 100 a connection is answered
SLOW_PATH = "/page.js"
TCP_ESTABLISHED = 1
# Set: the server speaks HTTPS, and clients verify it with this.
TLS = None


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
    with urllib.request.urlopen(url + "teams.json", context=TLS) as response:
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


def percentile(samples, share):
    ordered = sorted(samples)
    return ordered[min(len(ordered) - 1, int(share * len(ordered)))]


async def answer(reader, writer, request):
    """Sends one request on a kept connection and reads its whole answer;
    False when the server closes the connection after it."""
    writer.write(request)
    head = await reader.readuntil(b"\r\n\r\n")
    length, kept = 0, True
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value)
        elif name.strip().lower() == b"connection" and value.strip().lower() == b"close":
            kept = False
    await reader.readexactly(length)
    return kept


async def polling_page(port, path, until, phase, times, stamps=None):
    """One page: asks for `path` every POLL seconds after each answer, as
    the page does, over a kept connection, and notes each answer's time (and
    in `stamps`, when given, the moment it came)."""
    await asyncio.sleep(phase)
    request = f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n".encode()
    reader = writer = None
    while time.monotonic() < until:
        if writer is None:
            reader, writer = await asyncio.open_connection(
                "127.0.0.1", port, ssl=TLS, server_hostname="localhost" if TLS else None)
        began = time.perf_counter()
        kept = await answer(reader, writer, request)
        times.append(time.perf_counter() - began)
        if stamps is not None:
            stamps.append(time.monotonic())
        if not kept:
            writer.close()
            writer = None
        await asyncio.sleep(POLL)
    if writer is not None:
        writer.close()


async def polling_pages(port, pages, seconds, stamps=None):
    times = []
    until = time.monotonic() + seconds + POLL
    await asyncio.gather(*(polling_page(port, "/teams.json", until, random.uniform(0, POLL), times,
                                        stamps) for _ in range(pages)))
    return times


def polled_by(tool, args, pages, settled=None):
    """(p50, p99, samples) of the JSON's answer while `pages` pages poll;
    `settled`, when given, gets the p99 of the answers after the first two
    rounds, once every page's connection is open."""
    with PageServer(tool, args) as server:
        timed_answer(server.url)  # the first read of the store
        seconds = LOAD_SECONDS if pages > 1 else ONE_PAGE_SAMPLES * POLL
        stamps = []
        began = time.monotonic()
        times = asyncio.run(polling_pages(server.port(), pages, seconds, stamps))
    if settled is not None:
        settled.append(percentile([took for took, at in zip(times, stamps)
                                   if at > began + 2 * POLL], 0.99))
    return statistics.median(times), percentile(times, 0.99), len(times)


def slow_reader(port):
    """A connection that pipelines requests for a page file and never reads."""
    sock = socket.create_connection(("127.0.0.1", port))
    sock.sendall(f"GET {SLOW_PATH} HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n".encode()
                 * SLOW_PIPELINED)
    return sock


def hold_slow_readers(port, stop, reopened):
    """Keeps SLOW_READERS slow readers connected until `stop`: one the server
    has let go is opened again, and counted."""
    readers = [slow_reader(port) for _ in range(SLOW_READERS)]
    try:
        while not stop.wait(0.5):
            for i, sock in enumerate(readers):
                if sock.getsockopt(socket.IPPROTO_TCP, socket.TCP_INFO, 8)[0] != TCP_ESTABLISHED:
                    sock.close()
                    readers[i] = slow_reader(port)
                    reopened.append(time.monotonic())
    finally:
        for sock in readers:
            sock.close()


def polled_beside_slow_readers(tool, args, pages):
    """(p50, p99, samples, readers opened again) of the JSON's answer while
    `pages` pages poll and SLOW_READERS slow readers hold connections."""
    with PageServer(tool, args) as server:
        timed_answer(server.url)
        stop, reopened = threading.Event(), []
        holder = threading.Thread(target=hold_slow_readers, args=(server.port(), stop, reopened))
        holder.start()
        try:
            time.sleep(2)  # for the readers to fill what the server keeps for them
            times = asyncio.run(polling_pages(server.port(), pages, LOAD_SECONDS))
        finally:
            stop.set()
            holder.join()
    return statistics.median(times), percentile(times, 0.99), len(times), len(reopened)


def slow_reader_rows(tool, stores):
    print("100,000 teams, the JSON while 200 pages poll and %d slow readers hold connections "
          "(each %d requests for %s pipelined, no answer read)"
          % (SLOW_READERS, SLOW_PIPELINED, SLOW_PATH))
    print("%-10s %6s %8s %10s %10s %10s" % ("store", "pages", "answers", "p50 ms", "p99 ms",
                                             "reopened"))
    for store, args in stores.items():
        p50, p99, samples, reopened = polled_beside_slow_readers(tool, args, 200)
        print("%-10s %6d %8d %10.1f %10.1f %10d" % (store, 200, samples, p50 * 1000, p99 * 1000,
                                                     reopened), flush=True)


def database_of(tool, cluster, path, teams):
    """The teams of `path` imported into a new database, as a long event
    leaves it: finish times, and eight kiosks."""
    uri = cluster.create_database("teams%d" % teams)
    subprocess.run([tool, "--import", path, "--teams", uri], check=True,
                   stdout=subprocess.DEVNULL)
    cluster.psql("teams%d" % teams,
                 "UPDATE teams SET finished_at = now() - id * interval '1 second'"
                 " WHERE task_index = -1 AND damaged_line IS NULL;"
                 "INSERT INTO kiosks (id, name, last_heard) SELECT md5(n::text),"
                 " 'kiosk ' || n, now() FROM generate_series(1, 8) n; ANALYZE")
    return uri


def only_slow_readers(tool):
    with tempfile.TemporaryDirectory(prefix="tovaquill-page-bench-") as work, \
            PgCluster() as cluster:
        path = os.path.join(work, "savedat-100000.bin")
        with open(path, "wb") as f:
            f.write(generated_file(100000))
        uri = database_of(tool, cluster, path, 100000)
        slow_reader_rows(tool, {"save file": [path], "database": ["--teams", uri]})


def only_https(tool):
    """200 pages polling over plain HTTP, then over HTTPS. Each page's
    connection is kept, so its handshake is in no answer's time, but in the
    first round the others' are (the server's, and the bench's own client's,
    one Python thread): the last column leaves that round out."""
    global TLS
    with tempfile.TemporaryDirectory(prefix="tovaquill-page-bench-") as work:
        ca = ThrowawayCA(os.path.join(work, "ca"))
        cert, key = ca.issue("page", ["DNS:localhost", "IP:127.0.0.1"])
        path = os.path.join(work, "savedat-100000.bin")
        with open(path, "wb") as f:
            f.write(generated_file(100000))
        print("100,000 teams, the JSON while pages poll every 2 s over kept connections")
        print("%-10s %6s %8s %10s %10s %16s" % ("over", "pages", "answers", "p50 ms", "p99 ms",
                                                 "p99 after 4 s"))
        for over, args in (("HTTP", [path]),
                           ("HTTPS", [path, "--tls-cert", cert, "--tls-key", key])):
            TLS = ssl.create_default_context(cafile=ca.crt) if over == "HTTPS" else None
            settled = []
            try:
                p50, p99, samples = polled_by(tool, args, 200, settled)
            finally:
                TLS = None
            print("%-10s %6d %8d %10.1f %10.1f %16.1f" % (over, 200, samples, p50 * 1000,
                                                          p99 * 1000, settled[0] * 1000),
                  flush=True)


def story_times(tool, args, names):
    """(p50, p99) of a team's story, asked for each of `names` in turn."""
    with PageServer(tool, args) as server:
        timed_answer(server.url)
        times = []
        for name in names:
            began = time.perf_counter()
            with urllib.request.urlopen(server.url + "story.json?name=" +
                                        urllib.parse.quote(name)) as response:
                response.read()
            times.append(time.perf_counter() - began)
    return statistics.median(times), percentile(times, 0.99)


def load_row(store, pages, figures):
    p50, p99, samples = figures
    print("%-10s %6d %8d %10.1f %10.1f" % (store, pages, samples, p50 * 1000, p99 * 1000),
          flush=True)


# Three moves kept of every team, as a long event leaves them, at 8 kiosks.
STORY_ROWS = """
INSERT INTO moves (team, kiosk, kiosk_name, welcome, from_task, to_task, confirmed_at,
    written_at)
SELECT id, md5((id % 8)::text), 'kiosk ' || id % 8, step = 0, 1 + step, 1 + step + 1,
    now() - (3 - step) * interval '10 minutes', now() - (3 - step) * interval '10 minutes'
FROM teams, generate_series(0, 2) step ORDER BY id, step;
ANALYZE
"""


def row(store, teams, figures):
    polled, polled_max, cold, cold_max, size = figures
    print("%-10s %8d %13.1f %13.1f %13.1f %13.1f %9.1f" % (
        store, teams, polled * 1000, polled_max * 1000, cold * 1000, cold_max * 1000,
        size / 1024), flush=True)


def main():
    only = sys.argv[3] if sys.argv[2:3] == ["--only"] and len(sys.argv) == 4 else None
    if (len(sys.argv) != 2 and only is None) or only not in (None, "slow-readers", "https"):
        sys.exit("usage: organiser_page_bench.py PATH-TO-tovaquill-teams "
                 "[--only slow-readers|https]")
    tool = os.path.abspath(sys.argv[1])
    print("load average: %.2f %.2f %.2f, %s UTC" % (*os.getloadavg(),
                                                    time.strftime("%Y-%m-%d %H:%M",
                                                                  time.gmtime())))
    if only == "slow-readers":
        only_slow_readers(tool)
        return
    if only == "https":
        only_https(tool)
        return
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
            uri = database_of(tool, cluster, path, teams)
            row("database", teams, answer_times(tool, ["--teams", uri]))
            if teams == 100000:
                with PageServer(tool, ["--teams", uri]) as server:
                    shown["database"] = browser_times(server.url, teams)
                stores = {"save file": [path], "database": ["--teams", uri]}
                cluster.psql("teams%d" % teams, STORY_ROWS)
        print()
        print("a fresh page in chromium, 100,000 teams: navigation to totals shown "
              "(median / longest of %d)" % BROWSER_RUNS)
        for store, (median, longest) in shown.items():
            print("  %-10s %6.0f ms / %6.0f ms" % (store, median * 1000, longest * 1000))
        print()
        print("100,000 teams, the JSON while pages poll every 2 s over kept connections")
        print("%-10s %6s %8s %10s %10s" % ("store", "pages", "answers", "p50 ms", "p99 ms"))
        for store, args in stores.items():
            for pages in (1, 200):
                load_row(store, pages, polled_by(tool, args, pages))
        print()
        slow_reader_rows(tool, stores)
        print()
        print("100,000 teams, a team's story (%d names in turn)" % STORIES)
        names = ["%s%s" % (word, "" if suffix == 0 else suffix) for word, suffix in
                 ((random.choice(["angle", "ant", "apple", "arch", "bag", "band"]),
                   random.randrange(0, 500)) for _ in range(STORIES))]
        for store, args in stores.items():
            p50, p99 = story_times(tool, args, names)
            print("  %-10s p50 %6.1f ms   p99 %6.1f ms" % (store, p50 * 1000, p99 * 1000),
                  flush=True)


if __name__ == "__main__":
    main()
