#!/usr/bin/env python3
"""`tovaquill-teams serve` over plain HTTP, without a browser: what every
answer carries, which requests it refuses (another method, a Host that is not
this machine while it listens on loopback), how team texts reach the JSON,
and how it starts, fails to start and stops.

Usage: test_page_http.py PATH-TO-tovaquill-teams
"""
import http.client
import json
import os
import signal
import socket
import subprocess
import sys
import tempfile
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


def request(url_port, method, path, host="127.0.0.1", address="127.0.0.1"):
    """Status, headers (lower-case names) and body of one request with the
    Host header given as it is (None: no Host header at all)."""
    conn = http.client.HTTPConnection(address, url_port, timeout=10)
    try:
        conn.putrequest(method, path, skip_host=True, skip_accept_encoding=True)
        if host is not None:
            conn.putheader("Host", host)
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
        _, headers, body = request(self.port, "GET", "/")
        page = body.decode()
        self.assertEqual(headers["content-type"], "text/html; charset=utf-8")
        self.assertIn('<script src="/page.js" defer></script>', page)
        self.assertEqual(page.count("<script"), 1)
        self.assertNotIn("<style", page)
        self.assertNotIn(" style=", page)
        self.assertNotIn(" on", page.split("<body>")[1].replace(" only", ""))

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
        names = {s["relationship"]: [t["name"] for t in s["teams"]] for s in data["sections"]}
        self.assertEqual(names, {"single player": ["arch"], "LOVERS": ["angle"],
                                 "FRIENDS": ["apple"], "FAMILY": [], "STRANGERS": []})
        self.assertEqual(data["hallOfFame"]["teams"], [{"name": "ant", "finishedAgo": None}])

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

    def test_bound_elsewhere_any_host_is_answered(self):
        with PageServer(TOOL, [self.save, "--bind", "0.0.0.0"]) as server:
            self.assertTrue(server.url.startswith("http://0.0.0.0:"))
            self.assertEqual(request(server.port(), "GET", "/", "kiosks.example")[0], 200)
            self.assertEqual(request(server.port(), "PUT", "/", "kiosks.example")[0], 405)


if __name__ == "__main__":
    TOOL = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
