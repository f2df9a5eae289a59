#!/usr/bin/env python3
"""The organiser's page in a real browser (page_check.js, Debian's chromium)
over a save file or a throwaway database holding the same teams: the totals,
the teams in play per relationship, the hall of fame (the database's most
recent first, the file's in order), damaged lines holding markup and script
shown as text, the kiosks with the silent one marked and what each merged
when it came back, a database's conflicts in the report's words, the CSV
link, the projector mode, the page at a phone's 375 px without sideways
scrolling, and no console error anywhere.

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

# Seen by the database's clock: one door kiosk has been quiet for two
# minutes; the other, of the same name, came back from an outage 5 minutes
# ago. Two conflicts, one from a kiosk whose name holds markup.
DOOR_1 = "0123456789abcdef0123456789abcdef"
DOOR_2 = "fedcba9876543210fedcba9876543210"
DATABASE_TIMES = f"""
UPDATE teams SET finished_at = now() - interval '1 hour' WHERE word_index = 1;
UPDATE teams SET finished_at = now() - interval '5 minutes' WHERE word_index = 4;
INSERT INTO kiosks (id, name, last_heard) VALUES ('name:hall <b>A</b>', 'hall <b>A</b>', now()),
    ('{DOOR_1}', 'door', now() - interval '2 minutes');
INSERT INTO kiosks (id, name, last_heard, merged_at, merged_welcomes, merged_moves,
    merged_conflicts) VALUES ('{DOOR_2}', 'door', now(), now() - interval '5 minutes', 3, 12, 1);
INSERT INTO conflicts (kiosk, kiosk_name, word_index, suffix, welcome, from_task, to_task,
    found_task, confirmed_at) VALUES
    ('{DOOR_2}', 'door', 0, 0, false, 3, 4, 5, to_timestamp(1777644202)),
    ('x', '<img src=x onerror=alert(3)>', 9, 2, true, 9, 9, NULL, to_timestamp(1777644402));
"""
# Latest first, in the report's words (the page's server runs in UTC).
CONFLICTS = {"count": 2, "lines": [
    {"name": "band2", "kiosk": "<img src=x onerror=alert(3)>",
     "text": "welcomed at task 9 at 2026-05-01 14:06:42, but the name was taken"},
    {"name": "angle", "kiosk": "door",
     "text": "task 3 confirmed on to 4 at 2026-05-01 14:03:22, but the team was at task 5"},
]}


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
                      conflicts=None, csv=csv.stdout, shots=shots)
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
        with PageServer(tool, [], env={"TOVAQUILL_TEAMS": uri, "TZ": "UTC"}) as server:
            # Two kiosks share a name: each shows its identity.
            wanted = dict(EXPECTED, url=server.url, hall=["arm", "ant"],
                          kiosks=[{"name": "door", "id": DOOR_1, "silent": True, "merged": None},
                                  {"name": "door", "id": DOOR_2, "silent": False,
                                   "merged": "merged 3 welcomes, 12 moves, 1 conflict, 5 min ago"},
                                  {"name": "hall <b>A</b>", "id": None, "silent": False,
                                   "merged": None}],
                          conflicts=CONFLICTS, csv=csv.stdout, shots=shots)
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
