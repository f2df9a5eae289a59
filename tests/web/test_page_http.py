#!/usr/bin/env python3
"""`tovaquill-teams serve` over plain HTTP, without a browser: what every
answer carries, which requests it refuses (another method, a Host that is not
this machine while it listens on loopback, a request line, header or body
over its limit), who may load what over either binding (the organiser's
token, its cookie and redirect, the projector's paths), that nothing the
projector loads names a team in play, how team texts reach the JSON, that
silent connections and connections that pipeline requests and never read the
answers hold nobody up, and how it starts, fails to start (also when the
system refuses it file descriptors) and stops.

Usage: test_page_http.py PATH-TO-tovaquill-teams
"""
import http.client
import json
import os
import re
import resource
import select
import signal
import socket
import stat
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from page_server import PageServer  # noqa: E402

TOOL = None

# A team of each kind, and damaged lines holding markup, a script, an
# ampersand, control bytes and bytes that are no UTF-8.
SAVE = (b"0,0,0,1,\n"
        b"0,1,0,-1,\n"
        b"0,200,0,1,<script>alert(1)</script>\xff\xfe\x01&amp;\n"
        b"0,2,0,9,\n"
        b"0,3,0,0,\n"
        b"0,999,<img src=x onerror=alert(2)>,3,\xc3\xa9\xe2\x80\xa8\n")

DAMAGED_TEXTS = ["0,200,0,1,<script>alert(1)</script>\ufffd\ufffd\x01&amp;",
                 "0,999,<img src=x onerror=alert(2)>,3,\u00e9\u2028"]

HEADERS = {
    "x-content-type-options": "nosniff",
    "referrer-policy": "no-referrer",
}


def request(url_port, method, path, host="127.0.0.1", address="127.0.0.1", cookie=None,
            context=None):
    """Status, headers (lower-case names) and body of one request with the
    Host header given as it is (None: no Host header at all); over TLS with
    `context`, an ssl.SSLContext that verifies the server."""
    conn = (http.client.HTTPSConnection(address, url_port, timeout=10, context=context)
            if context is not None else http.client.HTTPConnection(address, url_port, timeout=10))
    try:
        conn.putrequest(method, path, skip_host=True, skip_accept_encoding=True)
        if host is not None:
            conn.putheader("Host", host)
        if cookie is not None:
            conn.putheader("Cookie", cookie)
        conn.endheaders()
        response = conn.getresponse()
        body = response.read()
        return response.status, {k.lower(): v for k, v in response.getheaders()}, body
    finally:
        conn.close()


class PageHttpTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory(prefix="tovaquill-page-")
        cls.save = os.path.join(cls.dir.name, "savedat.bin")
        with open(cls.save, "wb") as f:
            f.write(SAVE)
        cls.stamp = os.stat(cls.save).st_mtime_ns
        cls.server = PageServer(TOOL, [cls.save]).__enter__()
        cls.port = cls.server.port()

    @classmethod
    def tearDownClass(cls):
        cls.server.__exit__(None, None, None)
        cls.dir.cleanup()

    def test_every_answer_carries_the_three_headers(self):
        cases = [
            ("GET", "/", "127.0.0.1", 200),
            ("HEAD", "/", "127.0.0.1", 200),
            ("GET", "/page.js", "127.0.0.1", 200),
            ("GET", "/page.css", "127.0.0.1", 200),
            ("GET", "/teams.json", "127.0.0.1", 200),
            ("GET", "/teams.csv", "127.0.0.1", 200),
            ("GET", "/projector", "127.0.0.1", 200),
            ("GET", "/projector.json", "127.0.0.1", 200),
            ("GET", "/projector.js", "127.0.0.1", 200),
            ("GET", "/common.js", "127.0.0.1", 200),
            ("GET", "/story.json?name=angle", "127.0.0.1", 200),
            ("GET", "/story.json?name=nobody", "127.0.0.1", 404),
            ("GET", "/?projector", "127.0.0.1", 303),
            ("GET", "/no-such-page", "127.0.0.1", 404),
            ("POST", "/teams.json", "127.0.0.1", 405),
            ("GET", "/", "evil.example", 403),
        ]
        for method, path, host, status in cases:
            with self.subTest(method=method, path=path, host=host):
                got, headers, _ = request(self.port, method, path, host)
                self.assertEqual(got, status)
                for name, value in HEADERS.items():
                    self.assertEqual(headers.get(name), value)
                policy = headers.get("content-security-policy", "")
                self.assertIn("script-src 'self'", policy)
                self.assertIn("style-src 'self'", policy)
                self.assertIn("default-src 'none'", policy)
                self.assertNotIn("unsafe", policy)

    def test_page_has_no_inline_script_or_style(self):
        for path, script in (("/", "/page.js"), ("/projector", "/projector.js")):
            with self.subTest(path=path):
                _, headers, body = request(self.port, "GET", path)
                page = body.decode()
                self.assertEqual(headers["content-type"], "text/html; charset=utf-8")
                self.assertIn('<script src="/common.js" defer></script>', page)
                self.assertIn(f'<script src="{script}" defer></script>', page)
                self.assertEqual(page.count("<script"), 2)
                self.assertNotIn("<style", page)
                self.assertNotIn(" style=", page)
                body_part = page.split("<body")[1]
                self.assertIsNone(re.search(r"\son[a-z]+=", body_part), "an inline handler")

    def test_only_get_and_head(self):
        for method in ("POST", "PUT", "DELETE", "PATCH", "OPTIONS"):
            with self.subTest(method=method):
                status, headers, _ = request(self.port, method, "/")
                self.assertEqual(status, 405)
                self.assertEqual(headers.get("allow"), "GET, HEAD")
        for method in ("TRACE", "CONNECT", "BREW"):
            with self.subTest(method=method):
                status, _, _ = request(self.port, method, "/")
                self.assertIn(status, (400, 405))
        status, _, body = request(self.port, "HEAD", "/teams.json")
        self.assertEqual((status, body), (200, b""))

    def test_host_while_on_loopback(self):
        port = self.port
        answered = ["127.0.0.1", f"127.0.0.1:{port}", f"localhost:{port}", "localhost",
                    f"LOCALHOST:{port}", f"[::1]:{port}", "[::1]", f"127.0.0.2:{port}"]
        refused = ["evil.example", f"evil.example:{port}", f"127.0.0.1.evil.example:{port}",
                   f"localhost.evil.example:{port}", f"attacker.localhost:{port}",
                   f"127.0.0.1:{port}@evil.example", f"[::1]x:{port}", "10.0.0.1", "", None]
        for host in answered:
            with self.subTest(host=host):
                self.assertEqual(request(port, "GET", "/teams.json", host)[0], 200)
        for host in refused:
            with self.subTest(host=host):
                status, _, body = request(port, "GET", "/teams.json", host)
                self.assertEqual(status, 403)
                self.assertNotIn(b"angle", body)

    def test_team_texts_reach_the_json_as_data(self):
        _, headers, body = request(self.port, "GET", "/teams.json")
        self.assertEqual(headers["content-type"], "application/json")
        self.assertEqual(headers.get("cache-control"), "no-store")
        for byte in (b"<", b">", b"&", b"\x01", b"\xff", b"\xe2\x80\xa8"):
            self.assertNotIn(byte, body)
        body.decode("utf-8")  # strictly
        data = json.loads(body)
        self.assertEqual(data["totals"],
                         {"teams": 6, "inPlay": 3, "finished": 1, "damaged": 2})
        self.assertEqual([line["text"] for line in data["damaged"]["lines"]], DAMAGED_TEXTS)
        self.assertEqual([line["line"] for line in data["damaged"]["lines"]], [3, 6])
        self.assertIsNone(data["kiosks"])
        self.assertIsNone(data["conflicts"], "a save file keeps no conflicts")
        self.assertIsNone(data["moves"], "a save file keeps no moves")
        names = {s["relationship"]: [t["name"] for t in s["teams"]] for s in data["sections"]}
        self.assertEqual(names, {"single player": ["arch"], "LOVERS": ["angle"],
                                 "FRIENDS": ["apple"], "FAMILY": [], "STRANGERS": []})
        self.assertEqual(data["hallOfFame"]["teams"], [{"name": "ant", "finishedAgo": None}])

    def test_the_projector_names_no_team_in_play(self):
        status, _, body = request(self.port, "GET", "/projector.json")
        self.assertEqual(status, 200)
        data = json.loads(body)
        self.assertEqual(data["totals"],
                         {"teams": 6, "inPlay": 3, "finished": 1, "damaged": 2})
        self.assertEqual(data["relationships"][1],
                         {"relationship": "LOVERS", "count": 1, "tasks": [1, 0, 0, 0, 0, 0, 0, 0]})
        self.assertEqual(data["hallOfFame"]["teams"], [{"name": "ant", "finishedAgo": None}])
        self.assertNotIn("damaged", data)
        self.assertNotIn("conflicts", data)
        loaded = b"".join(request(self.port, "GET", path)[2] for path in
                          ("/projector", "/projector.js", "/common.js", "/page.css",
                           "/projector.json"))
        for name in ("angle", "arch", "apple"):
            self.assertIsNone(re.search(rb"\b" + name.encode() + rb"\b", loaded), name)

    def test_a_teams_story_from_a_save_file(self):
        status, _, body = request(self.port, "GET", "/story.json?name=%20Apple%20")
        self.assertEqual(status, 200)
        story = json.loads(body)
        self.assertEqual({k: story[k] for k in ("name", "store", "status", "relationship",
                                                "task", "of", "carriers", "storyKept",
                                                "moves", "conflicts")},
                         {"name": "apple", "store": "save file", "status": "in play",
                          "relationship": "FRIENDS", "task": 1, "of": 8, "carriers": 1,
                          "storyKept": False, "moves": None, "conflicts": None})
        self.assertTrue(story["instruction"])
        for name, words in (("nobody", "is no code name"), ("baby", "no team is called baby"),
                            ("x" * 5000, "is no code name")):
            with self.subTest(name=name[:10]):
                status, headers, body = request(self.port, "GET", "/story.json?name=" + name)
                self.assertEqual(status, 404)
                self.assertEqual(headers["content-type"], "application/json")
                self.assertIn(words, json.loads(body)["error"])

    def test_csv_is_the_reports(self):
        status, headers, body = request(self.port, "GET", "/teams.csv")
        self.assertEqual(status, 200)
        self.assertEqual(headers["content-disposition"], 'attachment; filename="teams.csv"')
        report = subprocess.run([TOOL, "--csv", self.save], capture_output=True, check=True)
        self.assertEqual(body, report.stdout)

    def test_save_file_is_only_read(self):
        request(self.port, "GET", "/teams.json")
        with open(self.save, "rb") as f:
            self.assertEqual(f.read(), SAVE)
        self.assertEqual(os.stat(self.save).st_mtime_ns, self.stamp)
        self.assertEqual(sorted(os.listdir(self.dir.name)), ["savedat.bin"])


def raw_exchange(port, data, wait=3.0):
    """Sends `data` and nothing more, and returns what the server answers
    within `wait` seconds (up to its closing the connection)."""
    with socket.create_connection(("127.0.0.1", port), timeout=wait) as sock:
        sock.sendall(data)
        answer = b""
        deadline = time.monotonic() + wait
        while time.monotonic() < deadline:
            try:
                piece = sock.recv(65536)
            except (socket.timeout, ConnectionResetError):
                break
            if not piece:
                break
            answer += piece
        return answer


def status_of(answer):
    match = re.match(rb"HTTP/1\.1 (\d{3}) ", answer)
    return int(match.group(1)) if match else None


class PageRudeClientsTest(unittest.TestCase):
    """Requests over their limits are refused as soon as that shows, before
    the rest is sent; silent and slow connections hold nobody up."""

    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory(prefix="tovaquill-page-")
        cls.save = os.path.join(cls.dir.name, "savedat.bin")
        with open(cls.save, "wb") as f:
            f.write(SAVE)
        cls.server = PageServer(TOOL, [cls.save]).__enter__()
        cls.port = cls.server.port()

    @classmethod
    def tearDownClass(cls):
        cls.server.__exit__(None, None, None)
        cls.dir.cleanup()

    def answered_quickly(self):
        began = time.monotonic()
        status, _, _ = request(self.port, "GET", "/teams.json")
        return status, time.monotonic() - began

    def test_oversized_requests_are_refused_unread(self):
        host = b"Host: 127.0.0.1\r\n"
        cases = [
            ("request line", b"GET /" + b"a" * 20000, 414),
            ("header line", b"GET / HTTP/1.1\r\n" + host + b"X-Long: " + b"a" * 9000, 431),
            ("whole head", b"GET / HTTP/1.1\r\n" + host +
             b"".join(b"X-%d: %s\r\n" % (i, b"a" * 7000) for i in range(3)), 431),
            ("body", b"GET / HTTP/1.1\r\n" + host + b"Content-Length: 1000000000\r\n\r\n", 413),
            ("body to refuse", b"POST / HTTP/1.1\r\n" + host +
             b"Content-Length: 1000000000\r\n\r\n", 413),
            ("chunked body", b"POST / HTTP/1.1\r\n" + host +
             b"Transfer-Encoding: chunked\r\n\r\n", 411),
            ("no length", b"GET / HTTP/1.1\r\n" + host + b"Content-Length: ten\r\n\r\n", 400),
        ]
        for name, data, status in cases:
            with self.subTest(name):
                began = time.monotonic()
                answer = raw_exchange(self.port, data)
                self.assertEqual(status_of(answer), status, answer[:200])
                self.assertLess(time.monotonic() - began, 2.5, "the answer waited for more")
                head = answer.split(b"\r\n\r\n")[0].lower()
                self.assertIn(b"connection: close", head)
                self.assertIn(b"x-content-type-options: nosniff", head)
        # Just within the limits, each is answered as usual.
        within = [
            (b"GET /" + b"a" * 8100 + b" HTTP/1.1\r\n" + host + b"\r\n", 404),
            (b"GET /teams.json HTTP/1.1\r\n" + host + b"X-Long: " + b"a" * 8000 + b"\r\n\r\n", 200),
            (b"GET /teams.json HTTP/1.1\r\n" + host + b"Content-Length: 10\r\n\r\n0123456789",
             200),
        ]
        for data, status in within:
            with self.subTest(len(data)):
                self.assertEqual(status_of(raw_exchange(self.port, data, wait=1)), status)
        self.assertEqual(self.answered_quickly()[0], 200)

    def test_a_refusal_reads_no_more_than_it_must(self):
        # The client goes on sending a request line for ever: it is told
        # 414 and cut off, long before it could send 100 MiB.
        with socket.create_connection(("127.0.0.1", self.port), timeout=10) as sock:
            sock.sendall(b"GET /" + b"a" * 10000)
            answer = sock.recv(4096)
            self.assertEqual(status_of(answer), 414, answer)
            sent = 0
            try:
                while sent < 100 << 20:
                    sock.sendall(b"a" * 65536)
                    sent += 65536
            except (BrokenPipeError, ConnectionResetError, socket.timeout):
                pass
            self.assertLess(sent, 100 << 20, "the server read on")

    def test_silent_connections_hold_nobody_up(self):
        silent = [socket.create_connection(("127.0.0.1", self.port)) for _ in range(50)]
        # And as many that begin a request and stop.
        slow = [socket.create_connection(("127.0.0.1", self.port)) for _ in range(50)]
        try:
            for sock in slow:
                sock.sendall(b"GET /teams.json HTTP/1.1\r\nHost: 127.0.0.1\r\n")
            for _ in range(5):
                status, took = self.answered_quickly()
                self.assertEqual(status, 200)
                self.assertLess(took, 1.0)
            # They are let go after a few seconds.
            for sock in silent + slow:
                sock.settimeout(10)
            self.assertEqual(silent[0].recv(1), b"")
            self.assertEqual(slow[0].recv(1), b"")
        finally:
            for sock in silent + slow:
                sock.close()

    def test_kept_connections_answer_in_turn(self):
        conns = [http.client.HTTPConnection("127.0.0.1", self.port, timeout=10)
                 for _ in range(100)]
        try:
            for _ in range(2):
                for conn in conns:
                    conn.request("GET", "/projector.json")
                    response = conn.getresponse()
                    response.read()
                    self.assertEqual(response.status, 200)
            status, took = self.answered_quickly()
            self.assertEqual(status, 200)
            self.assertLess(took, 1.0)
        finally:
            for conn in conns:
                conn.close()

    def test_pipelined_requests_are_answered_in_order(self):
        two = (b"GET /teams.json HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
               b"GET /no-such-page HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")
        answer = raw_exchange(self.port, two)
        self.assertEqual(re.findall(rb"HTTP/1\.1 (\d{3})", answer), [b"200", b"404"])

    def test_csv_is_read_once_for_many_downloads(self):
        first = request(self.port, "GET", "/teams.csv")[2]
        with open(self.save, "ab") as f:
            f.write(b"0,7,0,3,\n")
        try:
            # Asked again at once, the download is the one already read.
            self.assertEqual(request(self.port, "GET", "/teams.csv")[2], first)
        finally:
            with open(self.save, "wb") as f:
                f.write(SAVE)


def many_teams(count):
    """A save file of `count` teams of every kind, at every task."""
    return "".join("0,%d,%d,%d,\n" % (i % 200, i // 200, i % 30 - 1)
                   for i in range(count)).encode()


def server_files(server):
    return len(os.listdir(f"/proc/{server.proc.pid}/fd"))


def server_memory_kib(server):
    with open(f"/proc/{server.proc.pid}/status") as f:
        return int(re.search(r"^VmRSS:\s+(\d+) kB", f.read(), re.M).group(1))


def wait_until(condition, what, seconds=60):
    deadline = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError(f"never came to pass: {what}")
        time.sleep(0.05)


# Connections that pipeline requests and never read a byte of the answers:
# how many at once, what they ask for (a small file, or the CSV, some 70 KiB
# here, whose answers are more than the kernel keeps for any one of them), and
# how they end (hang up, or stay until the server lets them go).
SLOW_READERS = [
    (16, "/page.js", "hang up"),
    (16, "/teams.csv", "stay"),
    (64, "/teams.csv", "hang up"),
    (500, "/teams.csv", "stay"),
]
# Requests each sends at once: fewer than the 100 a connection is answered.
PIPELINED = 90
# What the server may grow by while they wait: one answer each at most.
SLOW_READERS_MEMORY_KIB = 128 * 1024
TCP_ESTABLISHED = 1


def open_slow_readers(connect, count, path):
    """`count` connections made by `connect`, each with PIPELINED requests for
    `path` sent and none of the answers read, once the server answers every
    one."""
    request = f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n".encode()
    readers = []
    try:
        for _ in range(count):
            sock = connect()
            readers.append(sock)
            sock.sendall(request * PIPELINED)
        wait_until(lambda: all(select.select([sock], [], [], 0)[0] for sock in readers),
                   f"an answer on each of {count} connections")
    except BaseException:
        for sock in readers:
            sock.close()
        raise
    return readers


class SlowReadersTest(unittest.TestCase):
    """A client that does not read its answers holds no worker for longer
    than it takes to hand an answer over: everyone else is answered while
    such clients stay connected, however many, the server's memory stays
    bounded, and it lets them go by itself."""

    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory(prefix="tovaquill-page-")
        cls.save = os.path.join(cls.dir.name, "savedat.bin")
        with open(cls.save, "wb") as f:
            f.write(many_teams(2000))
        cls.server = PageServer(TOOL, [cls.save]).__enter__()
        cls.port = cls.server.port()

    @classmethod
    def tearDownClass(cls):
        cls.server.__exit__(None, None, None)
        cls.dir.cleanup()

    def slow_readers(self, count, path):
        """`count` connections, each with PIPELINED requests for `path` sent
        and none of the answers read, once the server answers every one."""
        return open_slow_readers(
            lambda: socket.create_connection(("127.0.0.1", self.port), timeout=10), count, path)

    def test_slow_readers_hold_nobody_up(self):
        files = server_files(self.server)
        memory = server_memory_kib(self.server)
        for count, path, ending in SLOW_READERS:
            with self.subTest(count=count, path=path, ending=ending):
                readers = self.slow_readers(count, path)
                try:
                    for _ in range(5):
                        status, _, _ = request(self.port, "GET", "/teams.json")
                        self.assertEqual(status, 200)
                    # Answered while every slow reader is still connected: not
                    # after the server gave up on one of them.
                    states = [sock.getsockopt(socket.IPPROTO_TCP, socket.TCP_INFO, 8)[0]
                              for sock in readers]
                    self.assertEqual(states.count(TCP_ESTABLISHED), count,
                                     "slow readers let go before the others were answered")
                    self.assertLess(server_memory_kib(self.server) - memory,
                                    SLOW_READERS_MEMORY_KIB)
                    if ending == "hang up":
                        for sock in readers:
                            sock.close()
                    wait_until(lambda: server_files(self.server) <= files,
                               "the server's connections back to what they were")
                finally:
                    for sock in readers:
                        sock.close()
                self.assertEqual(request(self.port, "GET", "/teams.json")[0], 200)


# Who may load what. On loopback every view, as always; off loopback only
# the projector's paths without the token.
ORGANISER_PATHS = ["/", "/page.js", "/teams.json", "/teams.csv", "/story.json?name=angle"]
OPEN_PATHS = ["/projector", "/projector.json", "/projector.js", "/common.js", "/page.css",
              "/icon.png"]
GIVEN_TOKEN = "given-token_0123456789.abc~XYZ"
# Off loopback without TLS, the one line serve says.
IN_CLEAR = ("tovaquill-teams: warning: off this machine the organiser's token crosses the "
            "network in clear; serve over HTTPS with --tls-cert FILE --tls-key FILE\n")


class PageAccessTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory(prefix="tovaquill-page-")
        cls.save = os.path.join(cls.dir.name, "savedat.bin")
        with open(cls.save, "wb") as f:
            f.write(SAVE)

    @classmethod
    def tearDownClass(cls):
        cls.dir.cleanup()

    def check_table(self, port, token):
        """Every path with no token, a wrong one, the right one in the
        address, and the cookie: (path, address token, cookie) -> status,
        Location, whether a cookie is set."""
        wrong = "0" * 32
        cookie = f"tovaquill_page={token}"
        cases = []
        for path in ORGANISER_PATHS:
            join = "&" if "?" in path else "?"
            cases += [
                (path, None, None, 403, None),
                (path, None, f"tovaquill_page={wrong}", 403, None),
                (path, None, f"tovaquill_page={token[:-1]}", 403, None),
                (path, None, f"tovaquill_page={token}x", 403, None),
                (path + join + "token=" + wrong, None, None, 403, None),
                (path + join + "token=" + wrong, None, cookie, 403, None),
                (path, None, cookie, 200, None),
                (path, None, f"a=b; {cookie}; c=d", 200, None),
            ]
        for path in OPEN_PATHS:
            cases += [(path, None, None, 200, None), (path, None, cookie, 200, None),
                      (path + "?token=" + wrong, None, None, 403, None)]
        cases += [
            ("/?projector", None, None, 303, "/projector"),
            ("/?token=" + token, True, None, 303, "/"),
            ("/?projector&token=" + token, True, None, 303, "/?projector"),
            ("/teams.json?token=" + token, True, None, 303, "/teams.json"),
            ("/projector?token=" + token, True, None, 303, "/projector"),
            ("/no-such-page?token=" + token, True, None, 303, "/"),
            ("//evil.example/?token=" + token, True, None, 303, "/"),
            ("/no-such-page", None, cookie, 404, None),
        ]
        for path, sets_cookie, send_cookie, status, location in cases:
            with self.subTest(path=path.replace(token, "TOKEN"),
                              cookie=(send_cookie or "").replace(token, "TOKEN")):
                got, headers, body = request(port, "GET", path, cookie=send_cookie)
                self.assertEqual(got, status)
                self.assertEqual(headers.get("location"), location)
                if sets_cookie:
                    self.assertEqual(headers.get("set-cookie"),
                                     f"tovaquill_page={token}; Path=/; HttpOnly; SameSite=Strict")
                    self.assertEqual(headers.get("cache-control"), "no-store")
                else:
                    self.assertNotIn("set-cookie", headers)
                if got == 403:
                    self.assertEqual(body.count(b"\n"), 1, body)
                    self.assertNotIn(token.encode(), body)
                    self.assertNotIn(b"angle", body)

    def test_on_loopback_every_view_needs_no_token(self):
        with PageServer(TOOL, [self.save]) as server:
            self.assertIsNone(server.token)
            self.assertEqual(server.first, server.url)
            for path in ORGANISER_PATHS + OPEN_PATHS + ["/?token=whatever"]:
                with self.subTest(path=path):
                    status, headers, _ = request(server.port(), "GET", path)
                    self.assertEqual(status, 200)
                    self.assertNotIn("set-cookie", headers)
            self.assertEqual(request(server.port(), "GET", "/?projector")[1]["location"],
                             "/projector")

    def test_on_loopback_behind_a_proxy_the_token_stays_needed(self):
        # A proxy on this machine makes every visitor come from loopback:
        # with --require-token they need the token all the same, and only
        # localhost names are still answered.
        for args, env, printed in ((["--require-token"], {}, True),
                                   (["--require-token"], {"TOVAQUILL_PAGE_TOKEN": GIVEN_TOKEN},
                                    False)):
            with self.subTest(given=bool(env)), \
                    PageServer(TOOL, [self.save, *args], env=env) as server:
                if printed:
                    self.assertRegex(server.first,
                                     r"^http://127\.0\.0\.1:\d+/\?token=[0-9a-f]{32}$")
                else:
                    self.assertEqual(server.first, server.url)
                token = server.token or GIVEN_TOKEN
                self.check_table(server.port(), token)
                status, _, body = request(server.port(), "GET", "/teams.json", "evil.example",
                                          cookie=f"tovaquill_page={token}")
                self.assertEqual(status, 403)
                self.assertNotIn(b"angle", body)
                self.assertEqual(server.stop(), (0, ""), "something was logged")

    def test_off_loopback_a_token_made_by_the_system(self):
        tokens = set()
        for _ in range(2):
            with PageServer(TOOL, [self.save, "--bind", "0.0.0.0"]) as server:
                # Bound to every address, it names this machine's own ones.
                self.assertRegex(server.first, r"^http://[^/]+:\d+/\?token=[0-9a-f]{32}$")
                self.assertNotIn("0.0.0.0", server.first)
                tokens.add(server.token)
                self.check_table(server.port(), server.token)
                status, stderr = server.stop()
                self.assertEqual((status, stderr), (0, IN_CLEAR), "something else was logged")
        self.assertEqual(len(tokens), 2, "the same token twice")

    def test_off_loopback_a_token_given_for_a_service(self):
        token_file = os.path.join(self.dir.name, "token")
        with open(token_file, "w") as f:
            f.write(f"  {GIVEN_TOKEN}\n")
        os.chmod(token_file, 0o600)
        for args, env in (([], {"TOVAQUILL_PAGE_TOKEN": GIVEN_TOKEN}),
                          (["--token-file", token_file], {}),
                          (["--token-file", token_file], {"TOVAQUILL_PAGE_TOKEN": "x" * 20})):
            with self.subTest(args=args, env=list(env)), \
                    PageServer(TOOL, [self.save, "--bind", "0.0.0.0", *args], env=env) as server:
                # Given, it is never printed: a service's output is kept.
                self.assertIsNone(server.token)
                self.assertRegex(server.first, r"^http://[^/?]+:\d+/$")
                self.assertNotIn("0.0.0.0", server.first)
                self.check_table(server.port(), GIVEN_TOKEN)
                status, stderr = server.stop()
                self.assertEqual((status, stderr), (0, IN_CLEAR), "something else was logged")
                self.assertIn("open the organiser's view with ?token=", server.rest)
                self.assertNotIn(GIVEN_TOKEN, server.rest)

    def test_tokens_that_cannot_be_used(self):
        short = os.path.join(self.dir.name, "short")
        with open(short, "w") as f:
            f.write("secret-but-short\n"[:15])
        shared = os.path.join(self.dir.name, "shared")
        with open(shared, "w") as f:
            f.write(GIVEN_TOKEN + "\n")
        os.chmod(shared, 0o644)
        cases = [
            ("missing file", ["--token-file", os.path.join(self.dir.name, "none")], {}, 1,
             "cannot read the token file"),
            ("short file", ["--token-file", short], {}, 1, "does not begin with a token"),
            ("spaces", [], {"TOVAQUILL_PAGE_TOKEN": "not a token at all, no"}, 1, "no token"),
            ("no file named", ["--token-file"], {}, 2, "needs a value"),
        ]
        for name, args, env, status, words in cases:
            with self.subTest(name):
                done = subprocess.run([TOOL, "serve", self.save, "--bind", "0.0.0.0", "--port",
                                       "0", *args], capture_output=True, text=True, timeout=30,
                                      stdin=subprocess.DEVNULL,
                                      env=dict(os.environ, **env))
                self.assertEqual(done.returncode, status)
                self.assertEqual(done.stdout, "")
                self.assertIn(words, done.stderr)
                self.assertNotIn("secret", done.stderr)
        with PageServer(TOOL, [self.save, "--bind", "0.0.0.0", "--token-file", shared]) as server:
            _, stderr = server.stop()
            self.assertIn("warning: others than its owner may read the token file", stderr)
            self.assertNotIn(GIVEN_TOKEN, stderr)


class PageLifeTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory(prefix="tovaquill-page-")
        self.save = os.path.join(self.dir.name, "savedat.bin")
        with open(self.save, "wb") as f:
            f.write(SAVE)

    def tearDown(self):
        self.dir.cleanup()

    def run_tool(self, *args):
        return subprocess.run([TOOL, "serve", *args], capture_output=True, text=True,
                              timeout=60, stdin=subprocess.DEVNULL)

    def test_stop_signals_end_it_cleanly(self):
        for sig in (signal.SIGTERM, signal.SIGINT):
            with self.subTest(signal=sig.name), PageServer(TOOL, [self.save]) as server:
                self.assertEqual(request(server.port(), "GET", "/")[0], 200)
                self.assertEqual(server.stop(sig), (0, ""))

    def test_a_port_in_use(self):
        with PageServer(TOOL, [self.save]) as server:
            done = self.run_tool(self.save, "--port", str(server.port()))
            self.assertEqual(done.returncode, 1)
            self.assertEqual(done.stdout, "")
            self.assertEqual(len(done.stderr.splitlines()), 1, done.stderr)
            self.assertIn(f"cannot listen on 127.0.0.1 port {server.port()}", done.stderr)
            self.assertEqual(request(server.port(), "GET", "/")[0], 200)

    def test_a_store_that_cannot_be_used(self):
        missing = os.path.join(self.dir.name, "nothing.bin")
        cases = [
            ("missing file", [missing], 1, "cannot read"),
            ("not a connection string", ["--teams", "nonsense"], 1, "not a PostgreSQL"),
            ("no server", ["--teams", f"postgresql:///teams?host={self.dir.name}"], 1,
             "cannot connect"),
            ("bad port", [self.save, "--port", "70000"], 2, "--port"),
            ("unknown option", [self.save, "--listen"], 2, "unknown option"),
            ("file and database", [self.save, "--teams", "postgresql:///x"], 2, "not both"),
        ]
        for name, args, status, words in cases:
            with self.subTest(name):
                done = self.run_tool(*args, "--port", "0")
                self.assertEqual(done.returncode, status)
                self.assertEqual(done.stdout, "")
                self.assertIn(words, done.stderr)
                if status == 1:
                    self.assertEqual(len(done.stderr.splitlines()), 1, done.stderr)

    def test_descriptors_the_system_refuses(self):
        # Given a few file descriptors more each time, serve gets further into
        # its start: whatever the system refuses it says in one line and
        # ends with status 1, never aborting; with enough it starts, and stops
        # cleanly.
        refused = []
        for limit in (4, 5, 6, 7, 8, 64):
            with self.subTest(limit=limit):
                proc = subprocess.Popen(
                    [TOOL, "serve", "--port", "0", self.save], stdin=subprocess.DEVNULL,
                    stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                    preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_NOFILE,
                                                          (limit, limit)))
                try:
                    ready, _, _ = select.select([proc.stdout], [], [], 30)
                    line = proc.stdout.readline() if ready else ""
                    if line.startswith("http://"):
                        if limit == 64:
                            port = int(line.strip().rsplit(":", 1)[1].rstrip("/"))
                            self.assertEqual(request(port, "GET", "/")[0], 200)
                        proc.send_signal(signal.SIGTERM)
                        self.assertEqual(proc.wait(timeout=30), 0)
                        self.assertEqual(proc.stderr.read(), "")
                    else:
                        self.assertEqual(proc.wait(timeout=30), 1)
                        self.assertEqual(line + proc.stdout.read(), "")
                        stderr = proc.stderr.read()
                        self.assertEqual(len(stderr.splitlines()), 1, stderr)
                        refused.append(stderr)
                finally:
                    if proc.poll() is None:
                        proc.kill()
                        proc.wait()
                    proc.stdout.close()
                    proc.stderr.close()
        self.assertTrue(any("cannot take connections" in line for line in refused), refused)

    def test_bound_elsewhere_any_host_is_answered(self):
        with PageServer(TOOL, [self.save, "--bind", "0.0.0.0"]) as server:
            cookie = f"tovaquill_page={server.token}"
            self.assertEqual(request(server.port(), "GET", "/", "kiosks.example",
                                     cookie=cookie)[0], 200)
            self.assertEqual(request(server.port(), "GET", "/projector", "kiosks.example")[0], 200)
            self.assertEqual(request(server.port(), "PUT", "/", "kiosks.example")[0], 405)


if __name__ == "__main__":
    TOOL = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
