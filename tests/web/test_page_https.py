#!/usr/bin/env python3
"""`tovaquill-teams serve --tls-cert FILE --tls-key FILE`, without a browser,
with a CA the test makes and throws away: which certificates and keys it
refuses to start with; that it then speaks HTTPS only (plain HTTP gets a
refusal, never a page); that every answer carries Strict-Transport-Security
and the organiser's cookie is Secure; that handshakes that never end, clients
that send nothing and garbage hold no worker and are let go; and that slow
readers over TLS hold nobody up, as over plain HTTP.

Usage: test_page_https.py PATH-TO-tovaquill-teams
"""
import os
import re
import select
import socket
import ssl
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from page_server import PageServer  # noqa: E402
from test_page_http import (SAVE, SLOW_READERS_MEMORY_KIB, TCP_ESTABLISHED,  # noqa: E402
                            many_teams, open_slow_readers, request, server_files,
                            server_memory_kib, status_of, wait_until)
from throwaway_ca import ThrowawayCA  # noqa: E402

TOOL = None
HSTS = re.compile(r"^max-age=\d+$")


class Authority:
    """One CA and certificates for the whole run, in a temporary directory."""
    dir = ca = cert = key = other_key = None

    @classmethod
    def make(cls):
        cls.dir = tempfile.TemporaryDirectory(prefix="tovaquill-https-")
        cls.ca = ThrowawayCA(os.path.join(cls.dir.name, "ca"))
        cls.cert, cls.key = cls.ca.issue("page", ["DNS:localhost", "IP:127.0.0.1"])
        _, cls.other_key = cls.ca.issue("other", ["DNS:localhost"])
        cls.save = os.path.join(cls.dir.name, "savedat.bin")
        with open(cls.save, "wb") as f:
            f.write(SAVE)

    @classmethod
    def context(cls):
        return ssl.create_default_context(cafile=cls.ca.crt)

    @classmethod
    def args(cls):
        return ["--tls-cert", cls.cert, "--tls-key", cls.key]


def tls_request(port, method, path, host="127.0.0.1", cookie=None):
    """Status, headers (lower-case names) and body of one request over TLS,
    the server's certificate verified against the test's CA."""
    return request(port, method, path, host=host, cookie=cookie, context=Authority.context())


def tls_socket(port):
    raw = socket.create_connection(("127.0.0.1", port), timeout=10)
    return Authority.context().wrap_socket(raw, server_hostname="localhost")


def client_hello():
    """The first flight of a TLS client, as bytes to send by hand."""
    incoming, outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
    conn = Authority.context().wrap_bio(incoming, outgoing, server_hostname="localhost")
    try:
        conn.do_handshake()
    except ssl.SSLWantReadError:
        pass
    return outgoing.read()


def let_go(sock, seconds=15):
    """Whether the server closes `sock` (or resets it, as closing with unread
    bytes does) within `seconds`, whatever it sent first."""
    sock.settimeout(seconds)
    deadline = time.monotonic() + seconds
    try:
        while time.monotonic() < deadline:
            if sock.recv(65536) == b"":
                return True
    except ConnectionResetError:
        return True
    except socket.timeout:
        return False
    return False


class TlsStartTest(unittest.TestCase):
    def test_certificates_and_keys_it_cannot_use(self):
        missing = os.path.join(Authority.dir.name, "none.crt")
        not_pem = Authority.save
        cases = [
            ("missing certificate", ["--tls-cert", missing, "--tls-key", Authority.key], 1,
             "cannot read the certificate"),
            ("missing key", ["--tls-cert", Authority.cert, "--tls-key", missing], 1,
             "cannot read the key"),
            ("no certificate", ["--tls-cert", not_pem, "--tls-key", Authority.key], 1,
             "holds no certificate"),
            ("no key", ["--tls-cert", Authority.cert, "--tls-key", not_pem], 1,
             "holds no private key"),
            ("another's key", ["--tls-cert", Authority.cert, "--tls-key", Authority.other_key], 1,
             "is not the certificate"),
            ("certificate alone", ["--tls-cert", Authority.cert], 2, "go together"),
            ("key alone", ["--tls-key", Authority.key], 2, "go together"),
            ("no file", ["--tls-key"], 2, "needs a value"),
        ]
        for name, args, status, words in cases:
            with self.subTest(name):
                done = subprocess.run([TOOL, "serve", Authority.save, "--port", "0", *args],
                                      capture_output=True, text=True, timeout=30,
                                      stdin=subprocess.DEVNULL)
                self.assertEqual(done.returncode, status)
                self.assertEqual(done.stdout, "")
                self.assertIn(words, done.stderr)
                if status == 1:
                    self.assertEqual(len(done.stderr.splitlines()), 1, done.stderr)

    def test_on_loopback_over_tls(self):
        with PageServer(TOOL, [Authority.save, *Authority.args()]) as server:
            self.assertRegex(server.first, r"^https://127\.0\.0\.1:\d+/$")
            for host, status in (("127.0.0.1", 200), ("localhost", 200), ("evil.example", 403)):
                with self.subTest(host=host):
                    got, headers, _ = tls_request(server.port(), "GET", "/teams.json", host)
                    self.assertEqual(got, status)
                    self.assertRegex(headers.get("strict-transport-security", ""), HSTS)
            self.assertEqual(server.stop(), (0, ""))

    def test_off_loopback_over_tls_no_warning(self):
        with PageServer(TOOL, [Authority.save, "--bind", "0.0.0.0", *Authority.args()]) as server:
            self.assertEqual(tls_request(server.port(), "GET", "/projector")[0], 200)
            status, stderr = server.stop()
            self.assertEqual((status, stderr), (0, ""), "a warning without need")
            self.assertRegex(server.rest, r"^the projector, for anyone: https://")


class TlsPageTest(unittest.TestCase):
    """Bound to every address, over TLS: the token's flow as over plain HTTP,
    with a Secure cookie, and no warning that the token goes in clear."""

    @classmethod
    def setUpClass(cls):
        cls.server = PageServer(TOOL, [Authority.save, "--bind", "0.0.0.0",
                                       *Authority.args()]).__enter__()
        cls.port = cls.server.port()
        cls.token = cls.server.token

    @classmethod
    def tearDownClass(cls):
        cls.server.__exit__(None, None, None)

    def test_addresses_are_https(self):
        self.assertRegex(self.server.first, r"^https://[^/]+:\d+/\?token=[0-9a-f]{32}$")

    def test_every_answer_says_https_only(self):
        token, cookie = self.token, f"tovaquill_page={self.token}"
        cases = [
            ("GET", "/", None, 403),
            ("GET", "/", cookie, 200),
            ("GET", "/teams.json", cookie, 200),
            ("GET", "/projector", None, 200),
            ("GET", "/projector.json", None, 200),
            ("GET", "/?token=" + "0" * 32, None, 403),
            ("GET", "/?token=" + token, None, 303),
            ("GET", "/no-such-page", cookie, 404),
            ("POST", "/", None, 405),
        ]
        for method, path, send_cookie, status in cases:
            with self.subTest(method=method, path=path.replace(token, "TOKEN"),
                              cookie=bool(send_cookie)):
                got, headers, body = tls_request(self.port, method, path, cookie=send_cookie)
                self.assertEqual(got, status)
                self.assertRegex(headers.get("strict-transport-security", ""), HSTS)
                if status == 303:
                    self.assertEqual(headers.get("set-cookie"),
                                     f"tovaquill_page={token}; Path=/; HttpOnly; "
                                     "SameSite=Strict; Secure")
                else:
                    self.assertNotIn("set-cookie", headers)
                if status == 403:
                    self.assertNotIn(b"angle", body)
        # The room's own refusals say so too.
        with tls_socket(self.port) as sock:
            sock.sendall(b"GET /" + b"a" * 10000)
            answer = sock.recv(4096)
        self.assertEqual(status_of(answer), 414, answer)
        self.assertIn(b"strict-transport-security: max-age=", answer.lower())

    def test_plain_http_gets_no_page(self):
        for path in ("/projector", "/teams.json?token=" + self.token):
            with self.subTest(path=path.split("?")[0]):
                with socket.create_connection(("127.0.0.1", self.port), timeout=10) as sock:
                    sock.sendall(f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n".encode())
                    answer = b""
                    while True:
                        piece = sock.recv(65536)
                        if not piece:
                            break
                        answer += piece
                self.assertEqual(status_of(answer), 400, answer[:200])
                self.assertIn(b"this port speaks HTTPS only", answer)
                self.assertNotIn(b"angle", answer)
                self.assertNotIn(b"<html", answer.lower())
        self.assertEqual(tls_request(self.port, "GET", "/projector")[0], 200)


class StalledHandshakesTest(unittest.TestCase):
    """Clients that connect and stall the handshake at any point hold no
    worker: everyone else is answered while they sit, and they go after
    the same time-out as a silent client; garbage goes at once."""

    def test_stalled_handshakes_hold_nobody_up(self):
        hello = client_hello()
        with PageServer(TOOL, [Authority.save, *Authority.args()]) as server:
            port = server.port()
            files = server_files(server)
            stalled = {"silent": b"", "half a hello": hello[:len(hello) // 2],
                       "a whole hello, then nothing": hello}
            socks = {name: [] for name in stalled}
            try:
                for name, data in stalled.items():
                    for _ in range(40):
                        sock = socket.create_connection(("127.0.0.1", port), timeout=10)
                        socks[name].append(sock)
                        if data:
                            sock.sendall(data)
                for _ in range(5):
                    began = time.monotonic()
                    self.assertEqual(tls_request(port, "GET", "/teams.json")[0], 200)
                    self.assertLess(time.monotonic() - began, 1.0)
                with socket.create_connection(("127.0.0.1", port), timeout=10) as garbage:
                    garbage.sendall(b"\x16\x03\x01\x00\x05" + b"\xff" * 64)
                    self.assertTrue(let_go(garbage, 3), "garbage was kept")
                for name, group in socks.items():
                    with self.subTest(name):
                        self.assertTrue(all(let_go(sock) for sock in group), "never let go")
                wait_until(lambda: server_files(server) <= files,
                           "the server's connections back to what they were")
                self.assertEqual(tls_request(port, "GET", "/teams.json")[0], 200)
            finally:
                for group in socks.values():
                    for sock in group:
                        sock.close()
            self.assertEqual(server.stop(), (0, ""))


# As over plain HTTP (test_page_http.py's SLOW_READERS), over TLS: what is
# not sent waits in the room as TLS records the socket did not take.
TLS_SLOW_READERS = [
    (16, "/page.js", "hang up"),
    (16, "/teams.csv", "stay"),
    (64, "/teams.csv", "hang up"),
]


class TlsSlowReadersTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.save = os.path.join(Authority.dir.name, "many.bin")
        with open(cls.save, "wb") as f:
            f.write(many_teams(2000))
        cls.server = PageServer(TOOL, [cls.save, *Authority.args()]).__enter__()
        cls.port = cls.server.port()

    @classmethod
    def tearDownClass(cls):
        cls.server.__exit__(None, None, None)

    def slow_readers(self, count, path):
        return open_slow_readers(lambda: tls_socket(self.port), count, path)

    def test_slow_readers_hold_nobody_up(self):
        files = server_files(self.server)
        memory = server_memory_kib(self.server)
        for count, path, ending in TLS_SLOW_READERS:
            with self.subTest(count=count, path=path, ending=ending):
                readers = self.slow_readers(count, path)
                try:
                    for _ in range(5):
                        self.assertEqual(tls_request(self.port, "GET", "/teams.json")[0], 200)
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
                self.assertEqual(tls_request(self.port, "GET", "/teams.json")[0], 200)

    def test_a_big_answer_arrives_whole_to_a_reader_that_dawdles(self):
        # The CSV, written into TLS records a few at a time as the reader
        # takes them, reaches it byte for byte.
        expected = subprocess.run([TOOL, "--csv", self.save], capture_output=True,
                                  check=True).stdout
        with tls_socket(self.port) as sock:
            sock.sendall(b"GET /teams.csv HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                         b"Connection: close\r\n\r\n")
            wait_until(lambda: select.select([sock], [], [], 0)[0], "an answer")
            answer = b""
            while True:
                piece = sock.recv(1000)
                if not piece:
                    break
                answer += piece
        head, _, body = answer.partition(b"\r\n\r\n")
        self.assertEqual(status_of(head), 200)
        self.assertEqual(body, expected)


if __name__ == "__main__":
    TOOL = os.path.abspath(sys.argv.pop(1))
    Authority.make()
    try:
        program = unittest.main(verbosity=2, exit=False)
    finally:
        Authority.dir.cleanup()
    sys.exit(0 if program.result.wasSuccessful() else 1)
