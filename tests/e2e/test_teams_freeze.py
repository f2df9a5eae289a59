"""The shared database's server frozen while a kiosk that has a copy of the
teams runs: silent, as a lost network or a paused machine leaves it, where a
stopped server would refuse. Done twice, the server thawed as it was and
thawed as after a crash (what it had been sent and not committed, gone):

- a confirmation's two yes answers go to the success screen at once, its
  move already in the kiosk's journal, where the operator's tool lists it;
- a welcome waits on "ONE MOMENT...", then welcomes the team under the next
  code name leased to the kiosk, journalled too; a log-in waits, then finds
  the confirmed team at its new task, from the copy and the journal;
- the frame loop never waits: the watchdog pings, asked for at every frame,
  are never a second apart;
- the kiosk killed with SIGKILL and started again starts on its attract
  screens with the teams of its copy and its journal, says once that the
  database cannot be reached, tells the service manager it is ready, and
  keeps its journal;
- once the server answers, the confirmed move and the welcome are in the
  database exactly once, the journal is empty, no code name is held twice,
  and the team logs in at its new task."""

import atexit
import os
import signal
import subprocess
import time

import facts
import harness
from harness import check
from notify_listener import NotifyListener

TEAMS = "0,0,0,9,\n0,1,0,17,\n"  # angle and ant, each in the middle of a chain
FRIENDS = 1  # its place in the relationship menu
FRIENDS_START = facts.STARTS[1 + FRIENDS]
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


def team_rows(cluster, binary, name):
    """The rows of the teams carrying `name`, each as [id, task, counter]."""
    rows = cluster.psql("teams", "SELECT id, task_index, task_counter, word_index, suffix"
                                 " FROM teams ORDER BY id")
    return [[int(field) for field in row[:3]] for row in rows
            if harness.code_name(binary, int(row[3]), int(row[4])) == name]


def team_row(cluster, binary, name):
    rows = team_rows(cluster, binary, name)
    check(len(rows) == 1, f"{name}: {len(rows)} rows")
    return rows[0]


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


def log_in_and_leave(game, name):
    game.log_in(name)
    game.expect_next("GS_CONTINUE_WELCOMEBACK,0", timeout=15)
    game.expect_next("GS_GAME_CONFIRMATION,0", timeout=10)
    game.escape()
    game.wait_for_line("GS_INTRO_GAMENAME,0", timeout=15)


def known_names(cluster, binary):
    return sorted(harness.code_name(binary, int(word), int(suffix)) for word, suffix in
                  cluster.psql("teams", "SELECT word_index, suffix FROM teams"))


def freeze_and_thaw(game, cluster, how, crash, name, welcomed):
    """`name` confirms its task and a team is welcomed as `welcomed` while
    the server is frozen."""
    binary = game.binary
    team_id, task, counter = team_row(cluster, binary, name)
    game.log_in(name)
    game.expect_next("GS_CONTINUE_WELCOMEBACK,0", timeout=15)
    game.expect_next("GS_GAME_CONFIRMATION,0", timeout=10)
    game.wait_drawn(harness.confirmation_shows, "the confirmation")
    said_before = len(game.errors())
    names = known_names(cluster, binary)
    cluster.freeze()
    frozen = time.monotonic()
    try:
        game.answer("a", "j")
        game.expect_next("GS_GAME_SUCCESS,0", timeout=20)
        entries = game.journal()  # before the success screen is over
        check(len(entries) == 1 and entries[0][0] == "move" and entries[0][4] == str(task)
              and entries[0][6] == name, f"the journal does not hold {name}'s move: {entries}")
        next_task = int(entries[0][5])
        listing = subprocess.run([harness.report_tool(binary), "--journal",
                                  journal_path(game)], check=True, capture_output=True,
                                 text=True).stdout
        check(listing.startswith(f"{name}: confirmed ") and ", on to " in listing
              and "1 entry waits to be written: 0 welcomes, 1 confirmation" in listing,
              f"the operator's listing: {listing!r}")
        game.wait_for_line("GS_INTRO_GAMENAME,0", timeout=40)

        game.new_game(relationship=FRIENDS)
        game.expect_next("GS_CONTINUE_TEAMSWAITING,0", timeout=15)
        game.wait_drawn(lambda shot: harness.text_shows(shot, harness.GREY, "ONE MOMENT...", 55),
                        "ONE MOMENT...", timeout=5)
        game.expect_next("GS_TITLE_WELCOME,0", timeout=15)
        harness.check_welcome(game, welcomed)
        game.wait_for_line("GS_INTRO_GAMENAME,0", timeout=40)
        entries = game.journal()
        check(len(entries) == 2 and entries[1][0] == "welcome"
              and entries[1][4:] == [str(FRIENDS_START), welcomed],
              f"the journal does not hold the welcome of {welcomed}: {entries}")
        log_in_and_leave(game, name)
        said = game.errors()[said_before:]
        check(len(said) == 1 and said[0].startswith(UNREACHABLE),
              f"the outage was not reported once: {game.errors()}")

        killed = time.monotonic()
        check_frames(game, frozen, killed, f"frozen, {name} confirmed")
        os.kill(game.proc.pid, signal.SIGKILL)
        check(game.wait_exit(timeout=10) == -signal.SIGKILL, "SIGKILL did not end the kiosk")
        check(game.journal() == entries, f"the journal after the kill: {game.journal()}")

        after = listener.count()
        game.restart()
        game.wait_for_line("GS_INTRO_GAMENAME,0", timeout=40)
        loading = sorted(line.removeprefix("loading line ") for line in game.lines()
                         if line.startswith("loading line "))
        check(loading == sorted(names + [welcomed]),
              f"the restart did not load the copy's teams and the journal's welcome: {loading}")
        ready_at = listener.wait_for(f"READY=1\nSTATUS={len(loading)} teams loaded",
                                     timeout=10, after=after)[1]
        game.expect_next("GS_INTRO_SCORES,0", timeout=15)
        errors = game.errors()
        check(len(errors) == 1 and errors[0].startswith(UNREACHABLE),
              f"the kiosk started in the freeze did not say once that the teams cannot be"
              f" reached: {errors}")
        check(game.journal() == entries, f"the journal after the restart: {game.journal()}")
        check_frames(game, ready_at, time.monotonic(), "frozen, the kiosk started again")
    finally:
        cluster.thaw(crash=crash)

    deadline = time.monotonic() + 90
    while game.journal():
        check(time.monotonic() < deadline, f"{how}: the journal kept {game.journal()}")
        time.sleep(0.2)
    check(team_row(cluster, binary, name) == [team_id, next_task, counter + 1],
          f"{how}: {name} moved from task {task} (counter {counter}) to"
          f" {team_row(cluster, binary, name)[1:]}, not once to {next_task}")
    check(team_row(cluster, binary, welcomed)[1:] == [FRIENDS_START, 1],
          f"{how}: {welcomed} is not at its first task")
    check(known_names(cluster, binary) == sorted(names + [welcomed]),
          f"{how}: the teams are {known_names(cluster, binary)}, not {names} and {welcomed}")
    check(cluster.psql("teams", "SELECT count(*) FROM conflicts") == [["0"]],
          f"{how}: a conflict was recorded")
    check(game.errors()[1:] == [BACK, facts.JOURNAL_WRITTEN + "1 team welcomed offline written,"
                                " 1 confirmation written"],
          f"{how}: the kiosk did not say it is back, and what it wrote: {game.errors()}")
    game.wait_for_line(harness.INTRO_LINE.pattern, timeout=15)
    log_in_and_leave(game, name)
    print(f"{how}: {name} moved once, from task {task} to {next_task}; {welcomed} welcomed once")


def test(game, cluster):
    game.expect_start(["angle", "ant"])
    leased = game.leased_names(cluster)
    check(len(leased) == 8, f"the kiosk leased {leased}")
    for (how, crash, name), welcomed in zip(THAWS, leased):
        freeze_and_thaw(game, cluster, how, crash, name, welcomed)
    check(team_row(cluster, game.binary, "angle")[2] == 2, "angle moved again")


harness.main_with_teams(test, teams=TEAMS, env=listener.env(watchdog_usec=WATCHDOG_USEC))
