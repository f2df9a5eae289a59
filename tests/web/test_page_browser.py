#!/usr/bin/env python3
"""The organiser's page in a real browser (page_check.js, Debian's chromium)
over a save file or a throwaway database holding the same teams: the totals,
the teams in play per relationship, the hall of fame (the database's most
recent first, the file's in order), damaged lines holding markup and script
shown as text, the kiosks with the silent one marked and what each merged
when it came back, a database's conflicts in the report's words and its
latest moves, a team's story typed at the desk (in the words of the event's
tasks file), the CSV link, the projector's view with nothing it loads
naming a team in play, axe-core on every view, the keyboard alone, the
views at a phone's 375 px without sideways scrolling, and no console error
anywhere; each team's bar (none full while the team plays, a single
player's empty, of its own look). The save file's page listens on this
machine; the database's on every address, so the browser first opens the
address with the token serve printed, and the projector's view without it;
then the database's page goes through an outage: the database stopped and
started again.

Usage: test_page_browser.py PATH-TO-tovaquill-teams file|database [SHOTS-DIR]
With SHOTS-DIR the page's screenshots are kept there (page.png,
projector.png, phone.png).
"""
import json
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
from page_server import PageServer  # noqa: E402

# The last line is a finished team that carries the name of one in play: its
# name is a key all the same, so the projector leaves it out.
SAVE = (b"0,0,0,1,\n"
        b"0,1,0,-1,\n"
        b"0,200,0,1,<script>alert(1)</script><img src=x onerror=alert(2)>\xff&amp;\n"
        b"0,2,0,9,\n"
        b"0,3,0,0,\n"
        b"0,4,0,-1,\n"
        b"0,5,0,23,\n"
        b"0,6,0,3,\n"
        b"0,0,0,-1,\n")

IN_PLAY = ["angle", "apple", "arch", "army", "baby"]

EXPECTED = {
    "totals": {"teams": 9, "inPlay": 5, "finished": 3},
    "inPlay": {"single player": ["arch"], "LOVERS": ["angle", "baby"], "FRIENDS": ["apple"],
               "FAMILY": [], "STRANGERS": ["army"]},
    "damaged": ["0,200,0,1,<script>alert(1)</script><img src=x onerror=alert(2)>\ufffd&amp;"],
    # Each team's bar: tasks done, tasks, its text, and a single player's own
    # look; no team in play looks finished.
    "bars": {"arch": [0, 1, "finding a partner", True], "angle": [0, 8, "task 1 of 8", False],
             "baby": [2, 8, "task 3 of 8", False], "apple": [0, 8, "task 1 of 8", False],
             "army": [0, 6, "task 1 of 6", False]},
    "missing": {"name": "band7", "error": "no team is called band7"},
}

# The event's own words for LOVERS' first task, from its tasks file.
INSTRUCTION = "Hum a tune together."
QUESTION = "Did you both hum a tune together?"


def bars(counts):
    return [f"{n} team" if n == 1 else f"{n} teams" for n in counts]


PROJECTOR_BARS = [
    ["single player", bars([1])],
    ["LOVERS", bars([1, 0, 1, 0, 0, 0, 0, 0])],
    ["FRIENDS", bars([1, 0, 0, 0, 0, 0, 0, 0])],
    ["FAMILY", bars([0] * 6)],
    ["STRANGERS", bars([1, 0, 0, 0, 0, 0])],
]

ANGLE_FACTS = [["Relationship", "LOVERS"], ["Now", "task 1 of 8"], ["Its task", INSTRUCTION],
               ["Asked to confirm it", QUESTION]]
NAMESAKES = "2 teams carry this name; a kiosk logs in as the first, shown here."
NO_STORY = "A save file keeps no story: its relationship, task and text only."

FILE_STORIES = [
    {"name": "Angle", "shown": "angle", "facts": ANGLE_FACTS, "notes": [NAMESAKES, NO_STORY],
     "moves": None, "conflicts": None},
    {"name": "arm", "shown": "arm", "facts": [["Relationship", "not kept"], ["Now", "finished"]],
     "notes": [NO_STORY], "moves": None, "conflicts": None},
]

# Seen by the database's clock: one door kiosk has been quiet for two
# minutes; the other, of the same name, came back from an outage 5 minutes
# ago. Two conflicts, one from a kiosk whose name holds markup. The stories
# kept: angle welcomed at the hall, arm welcomed at the door and finished
# there during an outage (written 5 minutes later), baby moved on, and army
# found a partner; apple was imported, so has none. Times are UTC, as the
# page's server runs.
DOOR_1 = "0123456789abcdef0123456789abcdef"
DOOR_2 = "fedcba9876543210fedcba9876543210"
DATABASE_TIMES = f"""
UPDATE teams SET finished_at = to_timestamp(1777640000) WHERE word_index = 1;
UPDATE teams SET finished_at = to_timestamp(1777647000) WHERE word_index = 4;
INSERT INTO kiosks (id, name, last_heard) VALUES ('name:hall <b>A</b>', 'hall <b>A</b>', now()),
    ('{DOOR_1}', 'door', now() - interval '2 minutes');
INSERT INTO kiosks (id, name, last_heard, merged_at, merged_welcomes, merged_moves,
    merged_conflicts) VALUES ('{DOOR_2}', 'door', now(), now() - interval '5 minutes', 3, 12, 1);
INSERT INTO conflicts (kiosk, kiosk_name, word_index, suffix, welcome, from_task, to_task,
    found_task, confirmed_at) VALUES
    ('{DOOR_2}', 'door', 0, 0, false, 3, 4, 5, to_timestamp(1777644202)),
    ('x', '<img src=x onerror=alert(3)>', 9, 2, true, 9, 9, NULL, to_timestamp(1777644402));
INSERT INTO moves (team, kiosk, kiosk_name, welcome, from_task, to_task, confirmed_at,
    written_at) VALUES
    ((SELECT min(id) FROM teams WHERE word_index = 0), 'name:hall <b>A</b>', 'hall <b>A</b>',
     true, 1, 1, to_timestamp(1777644000), to_timestamp(1777644000)),
    ((SELECT id FROM teams WHERE word_index = 4), '{DOOR_2}', 'door', true, 17, 17,
     to_timestamp(1777645000), to_timestamp(1777645000)),
    ((SELECT id FROM teams WHERE word_index = 4), '{DOOR_2}', 'door', false, 22, -1,
     to_timestamp(1777647000), to_timestamp(1777647300)),
    ((SELECT id FROM teams WHERE word_index = 6), 'name:hall <b>A</b>', 'hall <b>A</b>', false,
     2, 3, now() - interval '1 minute', now() - interval '1 minute'),
    ((SELECT id FROM teams WHERE word_index = 5), '{DOOR_1}', 'door', false, 0, 23,
     now() - interval '30 seconds', now() - interval '30 seconds');
"""
# Latest first, in the report's words (the page's server runs in UTC).
CONFLICTS = {"count": 2, "lines": [
    {"name": "band2", "kiosk": "<img src=x onerror=alert(3)>",
     "text": "welcomed (FRIENDS task 1 of 8) at 2026-05-01 14:06:42, but the name was taken"},
    {"name": "angle", "kiosk": "door",
     "text": "confirmed LOVERS task 3 of 8 (then LOVERS task 4 of 8) at 2026-05-01 14:03:22,"
             " but the team was at LOVERS task 5 of 8"},
]}
MOVES = [
    "army found a partner and plays on as STRANGERS, task 1 of 6 at door",
    "baby reached task 3 of 8 at hall <b>A</b>",
    "arm finished at door",
    "arm was welcomed at task 1 of 6 at door",
    "angle was welcomed at task 1 of 8 at hall <b>A</b>",
]
PROJECTOR_MOVES = [
    "a single player found a partner and plays on as STRANGERS, task 1 of 6 at door",
    "a LOVERS team reached task 3 of 8 at hall <b>A</b>",
    "a FAMILY team finished at door",
    "a FAMILY team was welcomed at task 1 of 6 at door",
    "a LOVERS team was welcomed at task 1 of 8 at hall <b>A</b>",
]
NONE_UNDER_NAME = "None under this name."
DATABASE_STORIES = [
    {"name": "angle", "shown": "angle",
     "facts": ANGLE_FACTS + [["Welcomed", "2026-05-01 14:00:00 at hall <b>A</b>"]],
     "notes": [NAMESAKES],
     "moves": ["2026-05-01 14:00:00 Was welcomed at task 1 of 8 at hall <b>A</b>"],
     "conflicts": [["door", CONFLICTS["lines"][1]["text"]]]},
    {"name": "apple", "shown": "apple",
     "facts": [["Relationship", "FRIENDS"], ["Now", "task 1 of 8"],
               ["Its task", "High-five each other."],
               ["Asked to confirm it", "Did you high-five each other?"],
               ["Welcomed", "before the database kept stories"]],
     "notes": ["None kept: the team was welcomed before the database kept stories, or imported.",
               NONE_UNDER_NAME],
     "moves": None, "conflicts": None},
    {"name": "arm", "shown": "arm",
     "facts": [["Relationship", "FAMILY"], ["Now", "finished at 2026-05-01 14:50:00"],
               ["Welcomed", "2026-05-01 14:16:40 at door"]],
     "notes": [NONE_UNDER_NAME],
     "moves": ["2026-05-01 14:16:40 Was welcomed at task 1 of 6 at door",
               "2026-05-01 14:50:00 Finished at door (written 5 min later)"],
     "conflicts": None},
]


def write_tasks_file(tool, directory):
    """The built-in tasks with LOVERS' first in the event's own words."""
    tasks = subprocess.run([tool, "--print-tasks"], capture_output=True, text=True,
                           check=True).stdout
    tasks = tasks.replace('"Hold hands for at least one minute."', f'"{INSTRUCTION}"')
    tasks = tasks.replace('"Can you both confirm that you held hands for at least one minute?"',
                          f'"{QUESTION}"')
    with open(os.path.join(directory, "tasks.toml"), "w") as f:
        f.write(tasks)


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
    write_tasks_file(tool, scratch)
    csv = subprocess.run([tool, "--csv", save], capture_output=True, text=True, check=True)
    with PageServer(tool, [save]) as server:
        wanted = dict(EXPECTED, url=server.url, first=server.first, hall=["ant", "arm", "angle"],
                      kiosks=None, conflicts=None, moves=None, stories=FILE_STORIES,
                      projector={"inPlay": IN_PLAY, "hall": ["ant", "arm"], "moves": None,
                                 "bars": PROJECTOR_BARS},
                      csv=csv.stdout, shots=shots)
        return run_page_check(wanted, scratch)


def run_outage_check(wanted, scratch, cluster):
    """page_check.js's outage: the database stopped once the page shows
    fresh teams, and started again once it shows them marked."""
    path = os.path.join(scratch, "outage.json")
    with open(path, "w") as f:
        json.dump(dict(wanted, outage=True), f)
    check = subprocess.Popen(["node", os.path.join(os.path.dirname(__file__), "page_check.js"),
                              path], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        for awaited, then, word in (("fresh", cluster.stop, "down"),
                                    ("marked", cluster.start, "up")):
            line = check.stdout.readline().strip()
            if line != awaited:
                print(line + check.stdout.read())
                return 1
            then()
            check.stdin.write(word + "\n")
            check.stdin.flush()
        check.stdin.close()
        print(check.stdout.read(), end="")
        return check.wait(timeout=600)
    finally:
        if check.poll() is None:
            check.kill()
            check.wait()


def test_database(tool, scratch, shots):
    from pgcluster import PgCluster
    save = os.path.join(scratch, "import.bin")
    with open(save, "wb") as f:
        f.write(SAVE)
    write_tasks_file(tool, scratch)
    with PgCluster() as cluster:
        uri = cluster.create_database("teams")
        subprocess.run([tool, "--import", save, "--teams", uri], check=True,
                       stdout=subprocess.DEVNULL)
        cluster.psql("teams", DATABASE_TIMES)
        csv = subprocess.run([tool, "--csv", "--teams", uri], capture_output=True, text=True,
                             check=True)
        # Through TOVAQUILL_TEAMS, as a kiosk's operator would have it set,
        # with the tasks file in the working directory, on every address.
        with PageServer(tool, ["--bind", "0.0.0.0"], cwd=scratch,
                        env={"TOVAQUILL_TEAMS": uri, "TZ": "UTC"}) as server:
            url = f"http://127.0.0.1:{server.port()}/"
            # Two kiosks share a name: each shows its identity.
            wanted = dict(EXPECTED, url=url, first=url + "?token=" + server.token,
                          hall=["arm", "ant", "angle"],
                          kiosks=[{"name": "door", "id": DOOR_1, "silent": True, "merged": None},
                                  {"name": "door", "id": DOOR_2, "silent": False,
                                   "merged": "merged 3 welcomes, 12 moves, 1 conflict, 5 min ago"},
                                  {"name": "hall <b>A</b>", "id": None, "silent": False,
                                   "merged": None}],
                          conflicts=CONFLICTS, moves=MOVES, stories=DATABASE_STORIES,
                          projector={"inPlay": IN_PLAY, "hall": ["arm", "ant"],
                                     "moves": PROJECTOR_MOVES, "bars": PROJECTOR_BARS},
                          csv=csv.stdout, shots=shots)
            code = run_page_check(wanted, scratch)
            return code or run_outage_check(wanted, scratch, cluster)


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
