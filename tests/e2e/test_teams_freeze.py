"""The shared database's server frozen while a kiosk runs: silent, as a lost
network or a paused machine leaves it, where a stopped server would refuse.
Done twice, the server thawed as it was and thawed as after a crash (what it
had been sent and not committed, gone):

- a confirmation's two yes answers go to the success screen at once, its
  move already in the kiosk's journal, where the operator's tool lists it;
- a welcome and a log-in wait on "ONE MOMENT...", then show that the teams
  cannot be reached, then the title;
- the frame loop never waits: the watchdog pings, asked for at every frame,
  are never a second apart;
- the kiosk killed with SIGKILL and started again starts on its attract
  screens, says once that the database cannot be reached, tells the service
  manager it is ready, and keeps its journal;
- once the server answers, the confirmed move is in the database exactly
  once, the journal is empty, no code name is held twice, and the team logs
  in at its new task."""

import atexit
import os
import signal
import subprocess
import time

import harness
from harness import check
from notify_listener import NotifyListener

TEAMS = "0,0,0,9,\n0,1,0,17,\n"  # angle and ant, each in the middle of a chain
FRIENDS = 1
# How the server comes back, and the team that confirms while it is frozen.
THAWS = [
    ("thawed", False, "angle"),
    ("thawed after a crash", True, "ant"),
]
LONGEST_GAP = 1.0  # seconds between two frames' pings, whatever the server does
# At most every WATCHDOG_USEC / 4 the game pings: so at every frame.
WATCHDOG_USEC = 4000
UNREACHABLE = "tovaquill: the teams database cannot be reached right now"
BACK = "tovaquill: the teams database can be used again"

listener = NotifyListener()
atexit.register(listener.close)


def journal_path(game):
    return os.path.join(game.workdir, "teams-journal")


def journal(game):
    """The journal's entries, each as its words ("advance ID FROM TO NAME")."""
    try:
        with open(journal_path(game), encoding="ascii") as f:
            return [line.split() for line in f if line.strip()]
    except FileNotFoundError:
        return []


def team_row(cluster, name):
    rows = cluster.psql("teams", "SELECT id, task_index, task_counter FROM teams WHERE word_index ="
                                 f" {['angle', 'ant'].index(name)} AND suffix = 0")
    check(len(rows) == 1, f"{name}: {len(rows)} rows")
    return [int(field) for field in rows[0]]


def check_frames(game, since, until, where):
    """Every message between `since` and `until` is a ping, none of them
    further than LONGEST_GAP from the one before (or from the window's ends)."""
    got = [(t, text) for t, text in listener.messages[:] if since < t <= until]
    texts = {text for _, text in got}
    check(texts <= {"WATCHDOG=1"}, f"{where}: unexpected messages {texts - {'WATCHDOG=1'}}")
    times = [since] + [t for t, _ in got] + [until]
    longest, ended = max((b - a, b) for a, b in zip(times, times[1:]))
    screens = [line for t, line in game.trace[:] if t <= ended]
    print(f"{where}: {len(got)} pings in {until - since:.1f} s, longest gap {longest:.3f} s,"
          f" on {screens[-1] if screens else 'start-up'}")
    check(longest <= LONGEST_GAP, f"{where}: {longest:.2f} s without a frame")


def outage_visit(game, start_visit):
    """A visit that needs the store: the waiting screen, the message that the
    teams cannot be reached, the title."""
    start_visit()
    game.expect_next("GS_CONTINUE_TEAMSWAITING,0", timeout=15)
    game.wait_drawn(lambda shot: harness.text_shows(shot, harness.GREY, "ONE MOMENT...", 55),
                    "ONE MOMENT...", timeout=5)
    game.expect_next("GS_CONTINUE_TEAMSUNREACHABLE,0", timeout=15)
    game.expect_next("GS_INTRO_GAMENAME,0", timeout=20)


def team_count(cluster):
    return int(cluster.psql("teams", "SELECT count(*) FROM teams")[0][0])


def loaded(game, count):
    """Waits for the loading lines of `count` teams at least (a welcome the
    frozen server was sent may be made as it thaws, after the load), then
    for the attract screens, so that a visit can start."""
    deadline = time.monotonic() + 30
    while sum(line.startswith("loading line ") for line in game.lines()) < count:
        check(time.monotonic() < deadline, f"not {count} loading lines: {game.lines()}")
        time.sleep(0.1)
    game.cursor = max(i for i, line in enumerate(game.lines())
                      if line.startswith("loading line ")) + 1
    game.wait_for_line(harness.INTRO_LINE.pattern, timeout=15)


def freeze_and_thaw(game, cluster, how, crash, name):
    team_id, task, counter = team_row(cluster, name)
    game.log_in(name)
    game.expect_next("GS_CONTINUE_WELCOMEBACK,0", timeout=15)
    game.expect_next("GS_GAME_CONFIRMATION,0", timeout=10)
    game.wait_drawn(harness.confirmation_shows, "the confirmation")
    said_before = len(game.errors())
    teams = team_count(cluster)
    cluster.freeze()
    frozen = time.monotonic()
    try:
        game.answer("a", "j")
        game.expect_next("GS_GAME_SUCCESS,0", timeout=20)
        entries = journal(game)  # before the success screen is over
        check(len(entries) == 1 and entries[0][:3] == ["advance", str(team_id), str(task)]
              and entries[0][4] == name, f"the journal does not hold {name}'s move: {entries}")
        next_task = int(entries[0][3])
        listing = subprocess.run([harness.report_tool(game.binary), "--journal",
                                  journal_path(game)], check=True, capture_output=True,
                                 text=True).stdout
        check(listing.startswith(f"{name}: task {task} confirmed"),
              f"the operator's listing: {listing!r}")
        game.wait_for_line("GS_INTRO_GAMENAME,0", timeout=40)

        outage_visit(game, lambda: game.new_game(relationship=FRIENDS))
        outage_visit(game, lambda: game.log_in("apple"))
        said = game.errors()[said_before:]
        check(len(said) == 1 and said[0].startswith(UNREACHABLE),
              f"the outage was not reported once: {game.errors()}")

        killed = time.monotonic()
        check_frames(game, frozen, killed, f"frozen, {name} confirmed")
        os.kill(game.proc.pid, signal.SIGKILL)
        check(game.wait_exit(timeout=10) == -signal.SIGKILL, "SIGKILL did not end the kiosk")
        check(journal(game) == entries, f"the journal after the kill: {journal(game)}")

        after = listener.count()
        game.restart()
        game.expect_start(timeout=40)  # no team can be loaded yet
        ready_at = listener.wait_for("READY=1\nSTATUS=0 teams loaded", timeout=10,
                                     after=after)[1]
        game.expect_next("GS_INTRO_SCORES,0", timeout=15)
        errors = game.errors()
        check(len(errors) == 1 and errors[0].startswith(UNREACHABLE),
              f"the kiosk started in the freeze did not say once that the teams cannot be"
              f" reached: {errors}")
        check(journal(game) == entries, f"the journal after the restart: {journal(game)}")
        check_frames(game, ready_at, time.monotonic(), "frozen, the kiosk started again")
    finally:
        cluster.thaw(crash=crash)

    deadline = time.monotonic() + 90
    while journal(game):
        check(time.monotonic() < deadline, f"{how}: the journal kept {journal(game)}")
        time.sleep(0.2)
    check(team_row(cluster, name) == [team_id, next_task, counter + 1],
          f"{how}: {name} moved from task {task} (counter {counter}) to"
          f" {team_row(cluster, name)[1:]}, not once to {next_task}")
    names = cluster.psql("teams", "SELECT count(*), count(DISTINCT (word_index, suffix))"
                                  " FROM teams")[0]
    check(names[0] == names[1], f"{how}: a code name is held twice: {names}")
    loaded(game, teams)
    check(game.errors()[1:] == [BACK], f"{how}: the kiosk did not say it is back:"
                                       f" {game.errors()}")
    game.log_in(name)
    game.expect_next("GS_CONTINUE_WELCOMEBACK,0", timeout=15)
    game.expect_next("GS_GAME_CONFIRMATION,0", timeout=10)
    game.escape()
    game.wait_for_line("GS_INTRO_GAMENAME,0", timeout=15)
    print(f"{how}: {name} moved once, from task {task} to {next_task}")


def test(game, cluster):
    game.expect_start(["angle", "ant"])
    for how, crash, name in THAWS:
        freeze_and_thaw(game, cluster, how, crash, name)
    check(team_row(cluster, "angle")[2] == 2, "angle moved again")


harness.main_with_teams(test, teams=TEAMS, env=listener.env(watchdog_usec=WATCHDOG_USEC))
