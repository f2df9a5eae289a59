#!/usr/bin/env python3
"""`tovaquill-teams serve`'s /metrics, for a venue's Prometheus: over a save
file and over a throwaway database holding a few teams and kiosks, the text
passes `promtool check metrics` and holds the fixture's figures, needs the
organiser's token (in the address or its cookie) off this machine, names no
team, and counts the page's requests and refusals. Then a real Prometheus
scrapes it every second with the token in its address, loads the example
alerting rules (checked by `promtool check rules` first), answers a query
with the database's figures, raises the silent kiosk's and the new
conflict's alerts, and holds the unreadable store's alert pending while the
database is down.

Usage: test_metrics.py PATH-TO-tovaquill-teams
"""
import http.client
import json
import os
import re
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.parse
import urllib.request

sys.path.insert(0, os.path.dirname(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
from page_server import PageServer  # noqa: E402
from pgcluster import PgCluster  # noqa: E402

TOOL = None
RULES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "packaging",
                     "tovaquill-alerts.yml")

# word index, task: each line's team, and its code name.
SAVE = (b"0,0,0,1,\n"    # angle, LOVERS
        b"0,1,0,-1,\n"   # ant, finished
        b"0,2,0,9,\n"    # apple, FRIENDS
        b"0,3,0,0,\n"    # arch, a single player
        b"0,4,0,23,\n"   # arm, STRANGERS
        b"0,5,0,17,\n"   # army, FAMILY
        b"0,6,0,10,\n"   # baby, FRIENDS
        b"0,7,0,-1,\n")  # bag, finished
CODE_NAMES = ["angle", "ant", "apple", "arch", "arm", "army", "baby", "bag"]

TEAMS = {
    '{relationship="LOVERS",state="in_play"}': 1,
    '{relationship="FRIENDS",state="in_play"}': 2,
    '{relationship="FAMILY",state="in_play"}': 1,
    '{relationship="STRANGERS",state="in_play"}': 1,
    '{state="finding_partner"}': 1,
    '{state="finished"}': 2,
    '{state="damaged"}': 0,
}

# By the database's clock: the hall kiosk silent for three minutes, the gate
# back from an outage five minutes ago; two conflicts.
HALL, GATE = "0123456789abcdef0123456789abcdef", "fedcba9876543210fedcba9876543210"
HALL_NAME = 'hall "A" \\ east'
KIOSKS_SQL = f"""
INSERT INTO kiosks (id, name, last_heard) VALUES
    ('{HALL}', 'hall "A" \\ east', now() - interval '3 minutes');
INSERT INTO kiosks (id, name, last_heard, merged_at, merged_welcomes, merged_moves,
    merged_conflicts, merged_taken, merged_aside) VALUES
    ('{GATE}', 'gate', now(), now() - interval '5 minutes', 3, 12, 1, 2, 4);
INSERT INTO conflicts (kiosk, kiosk_name, word_index, suffix, welcome, from_task, to_task,
    found_task, confirmed_at) VALUES
    ('{GATE}', 'gate', 0, 0, false, 1, 2, 3, now() - interval '6 minutes'),
    ('{GATE}', 'gate', 9, 2, true, 9, 9, NULL, now() - interval '6 minutes');
"""
ONE_MORE_CONFLICT = f"""
INSERT INTO conflicts (kiosk, kiosk_name, word_index, suffix, welcome, from_task, to_task,
    found_task, confirmed_at) VALUES ('{GATE}', 'gate', 2, 0, false, 9, 10, 11, now());
"""

SAMPLE = re.compile(r"^(tovaquill_[a-z_]+)(\{[^}]*\})? (\S+)$")


def label(value):
    return '"' + value.replace("\\", "\\\\").replace('"', '\\"').replace("\n", "\\n") + '"'


def fetch(port, path, cookie=None):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
    try:
        conn.request("GET", path, headers={"Cookie": cookie} if cookie else {})
        response = conn.getresponse()
        return response.status, {k.lower(): v for k, v in response.getheaders()}, \
            response.read().decode()
    finally:
        conn.close()


def samples(text):
    """{name + labels: value} of every sample line."""
    found = {}
    for line in text.splitlines():
        if line.startswith("#"):
            continue
        match = SAMPLE.match(line)
        assert match, f"not a sample: {line!r}"
        found[match.group(1) + (match.group(2) or "")] = float(match.group(3))
    return found


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(what, condition, seconds=90):
    """Polls `condition` until it returns something true; its last value."""
    deadline = time.monotonic() + seconds
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"never: {what}")
        time.sleep(0.2)


class Prometheus:
    """A real Prometheus in a temporary directory of its own, scraping the
    page's /metrics every second with the token in the address; ended on
    leaving the block, whatever happened in it."""

    def __init__(self, page_port, token):
        self.page_port, self.token = page_port, token
        self.dir = self.proc = None

    def __enter__(self):
        self.dir = tempfile.TemporaryDirectory(prefix="tovaquill-prometheus-")
        self.port = free_port()
        config = os.path.join(self.dir.name, "prometheus.yml")
        with open(config, "w") as f:
            f.write(f"""global:
  scrape_interval: 1s
  evaluation_interval: 1s
rule_files: [{json.dumps(os.path.abspath(RULES))}]
scrape_configs:
  - job_name: tovaquill
    params:
      token: [{json.dumps(self.token)}]
    static_configs:
      - targets: ["127.0.0.1:{self.page_port}"]
""")
        self.log = open(os.path.join(self.dir.name, "log"), "w+")
        try:
            self.proc = subprocess.Popen(
                ["prometheus", f"--config.file={config}",
                 f"--storage.tsdb.path={os.path.join(self.dir.name, 'data')}",
                 f"--web.listen-address=127.0.0.1:{self.port}"],
                stdin=subprocess.DEVNULL, stdout=self.log, stderr=subprocess.STDOUT)
        except BaseException:
            self.__exit__(None, None, None)
            raise
        return self

    def api(self, path, **query):
        url = f"http://127.0.0.1:{self.port}/api/v1/{path}"
        if query:
            url += "?" + urllib.parse.urlencode(query)
        try:
            with urllib.request.urlopen(url, timeout=10) as answer:
                return json.load(answer)["data"]
        except OSError:
            if self.proc.poll() is not None:
                raise AssertionError(f"prometheus ended: {self.output()}")
            return None

    def value(self, query):
        """The query's one value, or None while it has none."""
        data = self.api("query", query=query)
        if not data or len(data["result"]) != 1:
            return None
        return float(data["result"][0]["value"][1])

    def alert(self, name, state):
        data = self.api("alerts")
        return data and [a for a in data["alerts"]
                         if a["labels"]["alertname"] == name and a["state"] == state]

    def output(self):
        self.log.seek(0)
        return self.log.read()[-4000:]

    def __exit__(self, *exc):
        if self.proc is not None and self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        if self.dir is not None:
            self.log.close()
            self.dir.cleanup()
        return False


class MetricsTest(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.TemporaryDirectory(prefix="tovaquill-metrics-")
        self.addCleanup(self.scratch.cleanup)
        self.save = os.path.join(self.scratch.name, "savedat.bin")
        with open(self.save, "wb") as f:
            f.write(SAVE)

    def check_text(self, server):
        """The text with the token: what every store's gives."""
        port, token = server.port(), server.token
        status, headers, text = fetch(port, "/metrics?token=" + token)
        self.assertEqual(status, 200, text)
        self.assertEqual(headers["content-type"], "text/plain; version=0.0.4; charset=utf-8")
        self.assertNotIn("set-cookie", headers, "a scraper keeps no cookie")
        lint = subprocess.run(["promtool", "check", "metrics"], input=text,
                              capture_output=True, text=True)
        self.assertEqual((lint.returncode, lint.stdout + lint.stderr), (0, ""), text)
        got = samples(text)
        for series, count in TEAMS.items():
            self.assertEqual(got.get("tovaquill_teams" + series), count, series)
        self.assertEqual(got["tovaquill_page_read_failing"], 0)
        self.assertGreaterEqual(got["tovaquill_page_seconds_since_good_read"], 0)
        words = set(re.findall(r"[a-z0-9]+", text.lower()))
        for name in CODE_NAMES:
            self.assertNotIn(name, words, "a team's code name")
        return got

    def check_token_and_counters(self, server):
        """Who may read it, and the page's counts of what it answered and
        refused: fresh, the server has answered nothing before."""
        port, token = server.port(), server.token
        cases = [
            ("/metrics", None, 403),
            ("/metrics?token=" + token[:-1], None, 403),
            ("/metrics?token=" + token + "x", None, 403),
            ("/metrics", "tovaquill_page=" + token, 200),
            ("/teams.json", "tovaquill_page=" + token, 200),
            ("/teams.json?token=" + token, None, 303),
            ("/projector.json", None, 200),
            ("/no-such-page", "tovaquill_page=" + token, 404),
        ]
        for path, cookie, status in cases:
            with self.subTest(path=path.replace(token, "TOKEN"), cookie=cookie is not None):
                self.assertEqual(fetch(port, path, cookie)[0], status)
        with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
            s.sendall(b"GET /" + b"a" * 9000 + b" HTTP/1.1\r\nHost: x\r\n\r\n")
            self.assertTrue(s.recv(100).startswith(b"HTTP/1.1 414"))
        wanted = {
            ("metrics", "4xx"): 3, ("teams_json", "2xx"): 1, ("teams_json", "3xx"): 1,
            ("projector_json", "2xx"): 1, ("other", "4xx"): 1, ("page", "2xx"): 0,
            ("teams_csv", "2xx"): 0,
        }
        refused = {"url_too_long": 1, "headers_too_large": 0, "too_many_open": 0}

        def counted():
            # Each answer is counted once it is sent, on its worker's time:
            # the text is read until the last one is in.
            got = self.check_text(server)
            found = {key: got[f'tovaquill_page_requests_total{{route="{key[0]}",'
                              f'status="{key[1]}"}}'] for key in wanted}
            found.update({reason: got[f'tovaquill_page_refused_connections_total'
                                      f'{{reason="{reason}"}}'] for reason in refused})
            self.assertGreaterEqual(
                got['tovaquill_page_requests_total{route="metrics",status="2xx"}'], 1)
            counted.last = found
            return found == {**wanted, **refused}

        counted.last = None
        try:
            wait_for("the page's counters", counted, seconds=10)
        except AssertionError:
            self.assertEqual(counted.last, {**wanted, **refused})
            raise

    def test_a_save_file(self):
        with PageServer(TOOL, [self.save, "--bind", "0.0.0.0"]) as server:
            self.check_token_and_counters(server)
            got = self.check_text(server)
            for family in ("tovaquill_conflicts", "tovaquill_kiosk_"):
                self.assertFalse([s for s in got if s.startswith(family)],
                                 f"{family}: a save file keeps none")

    def test_on_loopback_it_needs_no_token(self):
        with PageServer(TOOL, [self.save]) as server:
            self.assertEqual(fetch(server.port(), "/metrics")[0], 200)

    def test_a_database_scraped_by_prometheus(self):
        rules = subprocess.run(["promtool", "check", "rules", RULES], capture_output=True,
                               text=True)
        self.assertEqual(rules.returncode, 0, rules.stdout + rules.stderr)
        self.assertIn("SUCCESS: 3 rules found", rules.stdout)
        with PgCluster() as cluster:
            uri = cluster.create_database("teams")
            subprocess.run([TOOL, "--import", self.save, "--teams", uri], check=True,
                           stdout=subprocess.DEVNULL)
            cluster.psql("teams", KIOSKS_SQL)
            with PageServer(TOOL, ["--bind", "0.0.0.0"],
                            env={"TOVAQUILL_TEAMS": uri}) as server:
                self.check_token_and_counters(server)
                got = self.check_text(server)
                hall = f"kiosk={label(HALL)},name={label(HALL_NAME)}"
                gate = f'kiosk="{GATE}",name="gate"'
                self.assertEqual(got["tovaquill_conflicts"], 2)
                self.assertGreaterEqual(got[f"tovaquill_kiosk_seconds_since_heard{{{hall}}}"], 180)
                self.assertLess(got[f"tovaquill_kiosk_seconds_since_heard{{{gate}}}"], 180)
                self.assertGreaterEqual(got[f"tovaquill_kiosk_seconds_since_merge{{{gate}}}"], 300)
                self.assertNotIn(f"tovaquill_kiosk_seconds_since_merge{{{hall}}}", got)
                merged = {"welcomes": 3, "moves": 12, "conflicts": 1, "names_taken": 2,
                          "set_aside": 4}
                for entries, count in merged.items():
                    self.assertEqual(
                        got[f'tovaquill_kiosk_last_merge_entries{{{gate},entries="{entries}"}}'],
                        count, entries)
                self.check_prometheus(server, cluster)

    def check_prometheus(self, server, cluster):
        with Prometheus(server.port(), server.token) as prometheus:
            wait_for("prometheus scrapes the finished teams",
                     lambda: prometheus.value('tovaquill_teams{state="finished"}') == 2)
            self.assertEqual(prometheus.value(
                'tovaquill_teams{relationship="FRIENDS",state="in_play"}'), 2)
            self.assertEqual(prometheus.value('up{job="tovaquill"}'), 1)
            silent = wait_for("the silent kiosk's alert fires",
                              lambda: prometheus.alert("TovaquillKioskSilent", "firing"))
            self.assertEqual([a["labels"]["kiosk"] for a in silent], [HALL])
            self.assertFalse(prometheus.alert("TovaquillConflictsRising", "firing"))
            cluster.psql("teams", ONE_MORE_CONFLICT)
            wait_for("the third conflict is scraped",
                     lambda: prometheus.value("tovaquill_conflicts") == 3)
            wait_for("the conflicts' alert fires",
                     lambda: prometheus.alert("TovaquillConflictsRising", "firing"))
            cluster.stop()
            wait_for("the failing reads are scraped",
                     lambda: prometheus.value("tovaquill_page_read_failing") == 1)
            # The last good read's figures stay.
            self.assertEqual(prometheus.value("tovaquill_conflicts"), 3)
            wait_for("the unreadable store's alert waits its five minutes",
                     lambda: prometheus.alert("TovaquillStoreUnreadable", "pending"))
            cluster.start()
            wait_for("the reads work again",
                     lambda: prometheus.value("tovaquill_page_read_failing") == 0)


if __name__ == "__main__":
    TOOL = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
