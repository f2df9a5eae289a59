#!/usr/bin/env python3
"""The organiser's page in a real browser (page_check.js, Debian's chromium)
over a save file or a throwaway database holding the same teams: the totals,
the teams in play per relationship, the hall of fame (the database's most
recent first, the file's in order), damaged lines holding markup and script
shown as text, the kiosks with the silent one marked, the CSV link, the
projector mode, and no console error anywhere.

Usage: test_page_browser.py PATH-TO-tovaquill-teams file|database [SHOTS-DIR]
With SHOTS-DIR the page's screenshots are kept there (page.png,
projector.png).
"""
import json
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
from page_server import PageServer  # noqa: E402

SAVE = (b"0,0,0,1,\n"
        b"0,1,0,-1,\n"
        b"0,200,0,1,<script>alert(1)</script><img src=x onerror=alert(2)>\xff&amp;\n"
        b"0,2,0,9,\n"
        b"0,3,0,0,\n"
        b"0,4,0,-1,\n"
        b"0,5,0,23,\n"
        b"0,6,0,3,\n")

EXPECTED = {
    "totals": {"teams": 8, "inPlay": 5, "finished": 2},
    "inPlay": {"single player": ["arch"], "LOVERS": ["angle", "baby"], "FRIENDS": ["apple"],
               "FAMILY": [], "STRANGERS": ["army"]},
    "damaged": ["0,200,0,1,<script>alert(1)</script><img src=x onerror=alert(2)>\ufffd&amp;"],
}

# Seen by the database's clock: the door kiosk has been quiet for two minutes.
DATABASE_TIMES = """
UPDATE teams SET finished_at = now() - interval '1 hour' WHERE word_index = 1;
UPDATE teams SET finished_at = now() - interval '5 minutes' WHERE word_index = 4;
INSERT INTO kiosks (name, last_heard) VALUES ('hall <b>A</b>', now()),
    ('door', now() - interval '2 minutes');
"""


def run_page_check(wanted, scratch):
    path = os.path.join(scratch, "wanted.json")
    with open(path, "w") as f:
        json.dump(wanted, f)
    done = subprocess.run(["node", os.path.join(os.path.dirname(__file__), "page_check.js"),
                           path], stdin=subprocess.DEVNULL, timeout=600)
    return done.returncode


def test_file(tool, scratch, shots):
    save = os.path.join(scratch, "savedat.bin")
    with open(save, "wb") as f:
        f.write(SAVE)
    csv = subprocess.run([tool, "--csv", save], capture_output=True, text=True, check=True)
    with PageServer(tool, [save]) as server:
        wanted = dict(EXPECTED, url=server.url, hall=["ant", "arm"], kiosks=None,
                    csv=csv.stdout, shots=shots)
        return run_page_check(wanted, scratch)


def test_database(tool, scratch, shots):
    from pgcluster import PgCluster
    save = os.path.join(scratch, "import.bin")
    with open(save, "wb") as f:
        f.write(SAVE)
    with PgCluster() as cluster:
        uri = cluster.create_database("teams")
        subprocess.run([tool, "--import", save, "--teams", uri], check=True,
                       stdout=subprocess.DEVNULL)
        cluster.psql("teams", DATABASE_TIMES)
        csv = subprocess.run([tool, "--csv", "--teams", uri], capture_output=True, text=True,
                             check=True)
        # Through TOVAQUILL_TEAMS, as a kiosk's operator would have it set.
        with PageServer(tool, [], env={"TOVAQUILL_TEAMS": uri}) as server:
            wanted = dict(EXPECTED, url=server.url, hall=["arm", "ant"],
                        kiosks=[{"name": "door", "silent": True},
                                {"name": "hall <b>A</b>", "silent": False}],
                        csv=csv.stdout, shots=shots)
            return run_page_check(wanted, scratch)


def main():
    tool, store = os.path.abspath(sys.argv[1]), sys.argv[2]
    shots = os.path.abspath(sys.argv[3]) if len(sys.argv) > 3 else None
    if shots:
        os.makedirs(shots, exist_ok=True)
    with tempfile.TemporaryDirectory(prefix="tovaquill-browser-") as scratch:
        code = {"file": test_file, "database": test_database}[store](tool, scratch, shots)
    print(f"{'PASS' if code == 0 else 'FAIL'} organiser's page, {store}")
    sys.exit(code)


if __name__ == "__main__":
    main()
