"""Key storm: minutes of random key presses, the game's keys and some others,
chosen with a fixed seed (printed; TOVAQUILL_STORM_SEED replays another one,
TOVAQUILL_STORM_SECONDS sets the length, TOVAQUILL_STORM_VERBOSE prints every
action). The keys lean towards what the
screen on show takes, so that the storm gets past the menus, the code-name
prompt and the confirmation: names of saved teams at the prompt, YES and NO
at the confirmation. Which screens it reaches depends on the timing of the
machine (a rare one, such as the end of a chain, is missed in some runs), so
the count of visits it prints is for reading, not checked.

An oracle follows the trace as it comes: every step must be an edge of the
state machine with the right find-a-partner flag, and the save file, read at
every step, must only change the way the game changes it: new teams with the
first free code name, teams moving along their chains, a confirmation moving
exactly one team on (a partner found: none, and the flag set). The game stays
alive, its memory does not grow, and at the end it leaves through the
operator word with a save file that loads again."""

import os
import random
import threading
import time

import facts
import robust
from robust import check

SEED = int(os.environ.get("TOVAQUILL_STORM_SEED", "5417"))
SECONDS = float(os.environ.get("TOVAQUILL_STORM_SECONDS", "180"))
VERBOSE = bool(os.environ.get("TOVAQUILL_STORM_VERBOSE"))  # every action, for replays
WARM_UP = 20.0  # seconds before the first memory sample
MAX_GROWTH_KIB = 2048

# Teams at the start of every chain position that matters: Task 0, the last
# task of a chain, the middle of one, finished.
SEEDED = [
    (0, 0, 0, 0),
    (0, 1, 0, 8),
    (0, 2, 0, 16),
    (0, 3, 0, 21),
    (0, 4, 0, 27),
    (0, 5, 0, 0),
    (0, 6, 0, -1),
    (0, 7, 0, 12),
    (0, 8, 0, 3),
    (0, 9, 0, 0),
]

# 'p' is left out: with it the storm could type the operator word.
LETTERS = [c for c in "abcdefghijklmnoqrstuvwxyz"]
DIGITS = [c for c in "0123456789"]
# Escape comes on its own, rarely: every press of it ends the visit.
GAME_KEYS = ["space", "Return", "Up", "Down", "BackSpace", "Delete"] + LETTERS + DIGITS
OTHER_KEYS = ["Left", "Right", "Tab", "Home", "End", "Prior", "Next", "Insert", "F1", "F5",
              "F12", "KP_Enter", "KP_5", "minus", "period", "comma", "slash", "Shift_L",
              "Control_L", "Alt_L", "Super_L"]
MENUS = {"GS_TITLE_NEWGAMEMENU", "GS_TITLE_PLAYERNUMSELECT", "GS_TITLE_RELATIONSHIPSELECT"}
MESSAGES = {"GS_TITLE_WELCOME", "GS_CONTINUE_NAMENOTFOUND", "GS_CONTINUE_WELCOMEBACK",
            "GS_GAME_LEVELX", "GS_GAME_DESCRIPTION", "GS_GAME_LOGBACKIN", "GS_GAME_GAMEOVER",
            "GS_GAME_SUCCESS", "GS_GAME_GOODLUCK"}


def successors(task):
    if task == 0:
        return facts.STARTS[1:]
    return [facts.task_after(task)] if task >= 0 else []


def reachable(task, later):
    seen, todo = {task}, [task]
    while todo:
        for n in successors(todo.pop()):
            if n not in seen:
                seen.add(n)
                todo.append(n)
    return later in seen


def changed(before, after):
    """The positions whose task differs, when only tasks changed."""
    if len(before) != len(after):
        return None
    return [i for i, (a, b) in enumerate(zip(before, after)) if a != b]


class Oracle:
    """Follows the trace of every run as it arrives and checks each step."""

    def __init__(self, rig, seeded):
        self.rig = rig
        self.faults = []
        self.teams = list(seeded)  # the save file as last read
        self.welcomes = 0
        self.visits = {}
        self.steps = 0
        self.confirmed = {"SUCCESS,0": 0, "SUCCESS,1": 0, "GAMEOVER_SUCCESS": 0, "GAMEOVER": 0}
        self.partner_chosen = 0
        self.prev = None
        self.at_welcome = self.at_welcome_back = self.at_partner_menu = []
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self._follow, daemon=True)

    def fault(self, message):
        self.faults.append(message)
        print(f"FAULT: {message}")

    def _follow(self):
        trace, index = None, 0
        while True:
            with self.rig._lock:
                if self.rig.trace is not trace:
                    trace, index = self.rig.trace, 0
                    self.prev = None
                if index >= len(trace):
                    if self.stop.is_set():
                        return
                    self.rig._lock.wait(0.2)
                    continue
                line = trace[index][1]
                index += 1
            if facts.STATE_LINE.fullmatch(line):
                try:
                    self.step(line)
                except Exception as e:  # a save file that does not parse
                    self.fault(f"at {line}: {e}")

    def read(self):
        return robust.parse_save(robust.read_bytes(self.rig.path(robust.SAVE)))

    def step(self, line):
        self.steps += 1
        self.visits[line] = self.visits.get(line, 0) + 1
        prev, self.prev = self.prev, line
        if prev is None:
            if line != "GS_INTRO_GAMENAME,0":
                self.fault(f"a run began with {line}")
            self.check_file(line)
            return
        why = facts.step_fault(prev, line)
        if why:
            self.fault(f"{prev} -> {line}: {why}")
        state, flag = line.split(",")
        before = prev.split(",")[0]
        if state == "GS_TITLE_WELCOME":
            # The menu step that led here made the team, and the welcome's
            # first save point may have written it before this line is read:
            # the teams before it are those of the menu's line.
            self.welcomes += 1
            self.at_welcome = self.teams
        teams = self.check_file(line)
        if before == "GS_TITLE_WELCOME" and state == "GS_GAME_LEVELX":
            # The welcome's team is saved by the time it ends.
            if len(teams) != len(self.at_welcome) + 1:
                self.fault(f"after a welcome the file holds {len(teams)} teams, "
                           f"before it {len(self.at_welcome)}")
        if state == "GS_CONTINUE_WELCOMEBACK":
            self.at_welcome_back = teams
        if before == "GS_GAME_CONFIRMATION":
            self.after_confirmation(line, self.at_welcome_back, teams)
        if line == "GS_TITLE_RELATIONSHIPSELECT,1":
            self.at_partner_menu = teams
        if prev == "GS_TITLE_RELATIONSHIPSELECT,1" and line == "GS_GAME_LEVELX,0":
            self.partner_chosen += 1
            diff = changed(self.at_partner_menu, teams)
            if diff is None or len(diff) != 1 or self.at_partner_menu[diff[0]][3] != 0 \
                    or teams[diff[0]][3] not in facts.STARTS[1:]:
                self.fault(f"choosing a partner's relationship changed the teams "
                           f"{self.at_partner_menu} -> {teams}")

    def after_confirmation(self, line, before, after):
        diff = changed(before, after)
        if line == "GS_GAME_GAMEOVER,0" or line == "GS_GAME_GAMEOVER,1":
            self.confirmed["GAMEOVER"] += 1
            if diff != []:
                self.fault(f"a failed confirmation changed the teams {before} -> {after}")
        elif line == "GS_GAME_SUCCESS,1":
            self.confirmed["SUCCESS,1"] += 1
            if diff != []:
                self.fault(f"a found partner changed the teams {before} -> {after}")
            if not any(t[3] == 0 for t in before):
                self.fault("the flag was set, but no team was on Task 0")
        elif line == "GS_GAME_SUCCESS,0":
            self.confirmed["SUCCESS,0"] += 1
            if diff is None or len(diff) != 1:
                self.fault(f"a success moved not exactly one team: {before} -> {after}")
            else:
                old, new = before[diff[0]][3], after[diff[0]][3]
                if old == 0 or facts.chain_end(old) or new != old + 1:
                    self.fault(f"a success moved a team from task {old} to {new}")
        elif line == "GS_GAME_GAMEOVER_SUCCESS,0":
            self.confirmed["GAMEOVER_SUCCESS"] += 1
            if diff is None or len(diff) != 1:
                self.fault(f"a finished chain moved not exactly one team: {before} -> {after}")
            else:
                old, new = before[diff[0]][3], after[diff[0]][3]
                if old == 0 or not facts.chain_end(old) or new != -1:
                    self.fault(f"a finished chain moved a team from task {old} to {new}")
        elif diff != []:
            self.fault(f"{line} after a confirmation, with the teams changed {before} -> {after}")

    def check_file(self, line):
        teams = self.read()
        old = self.teams
        if len(teams) < len(old):
            self.fault(f"at {line} the save file lost teams: {len(old)} -> {len(teams)}")
        for i, (a, b) in enumerate(zip(old, teams)):
            if a[:3] != b[:3] or not reachable(a[3], b[3]):
                self.fault(f"at {line} team {i} went from {a} to {b}")
        for i in range(len(old), len(teams)):
            new = teams[i]
            if new[0] != 0 or new[3] not in facts.STARTS:
                self.fault(f"at {line} a new team {new} is not one the game makes")
            if new[1:3] != robust.first_free(teams[:i]):
                self.fault(f"at {line} new team {new} does not carry the first free name")
        if len(teams) > len(SEEDED) + self.welcomes:
            self.fault(f"at {line} the file holds {len(teams)} teams after "
                       f"{self.welcomes} welcomes")
        self.teams = teams
        return teams


def current_state(rig):
    with rig._lock:
        for _, line in reversed(rig.trace):
            if facts.STATE_LINE.fullmatch(line):
                return line.split(",")[0]
    return None


def storm_step(rig, rng, names):
    """One random action: a few keys, a typed name, or a pause."""
    state = current_state(rig)
    r = rng.random()
    # Escape is rare, but a little less so on the long message screens.
    if r < (0.025 if state in MESSAGES else 0.01):
        return ["Escape"]
    if r < 0.05:
        return rng.uniform(0.3, 3.0)
    if r < 0.058:
        return rng.uniform(6.5, 11.5)  # long enough for the idle limits
    if r < 0.16:
        return [rng.choice(OTHER_KEYS) for _ in range(rng.randint(1, 3))]
    if r < 0.25:
        return [rng.choice(GAME_KEYS) for _ in range(rng.randint(1, 3))]
    if state in ("GS_INTRO_GAMENAME", "GS_INTRO_SCORES", "GS_GAME_GAMEOVER_SUCCESS"):
        if rng.random() < 0.3:
            return rng.uniform(0.5, 4.0)
        return [rng.choice(["space", "Return"])]
    if state == "GS_TITLE_NEWGAMEMENU" and rng.random() < 0.5:
        rig.settle()
        return ["Down", "Return"]  # CONTINUE, unless Down came before
    if state in MENUS:
        return [rng.choice(["Up", "Down", "Down", "Return", "space"])
                for _ in range(rng.randint(1, 3))]
    if state == "GS_CONTINUE_ENTERTEAMNAME":
        if rng.random() < 0.75 and names:
            rig.settle()
            name = rng.choice(names)
            if rng.random() < 0.2:
                name += rng.choice(DIGITS)  # usually a name nobody carries
            return ["BackSpace"] * 3 + list(name) + ["Return"]
        return [rng.choice(LETTERS + DIGITS + ["BackSpace", "Delete", "Return"])
                for _ in range(rng.randint(1, 4))]
    if state == "GS_GAME_CONFIRMATION":
        if rng.random() < 0.7:
            rig.settle()
            return rng.sample(["a", "j"], 2)  # both YES, in either order
        return [rng.choice(["a", "z", "j", "m"]) for _ in range(rng.randint(1, 2))]
    return [rng.choice(GAME_KEYS) for _ in range(rng.randint(1, 3))]


def leave(rig):
    """Back to the title, CONTINUE, and the operator word."""
    rig.cursor = len(rig.lines())
    rig.escape()
    rig.wait_for_line("GS_INTRO_GAMENAME,[01]", timeout=5)
    rig.log_in("zorp")
    return rig.wait_end(timeout=10)


def test(rig):
    print(f"seed {SEED}, {SECONDS:.0f} s (TOVAQUILL_STORM_SEED, TOVAQUILL_STORM_SECONDS)")
    rng = random.Random(SEED)
    rig.launch()
    loading = robust.expect_start(rig)
    names = [l[len("loading line "):] for l in loading]
    check(len(names) == len(SEEDED), f"the seeded teams did not load: {loading}")
    oracle = Oracle(rig, SEEDED)
    oracle.thread.start()

    began = time.monotonic()
    rss, restarts, presses = [], 0, 0
    pid = rig.pid()
    while time.monotonic() - began < SECONDS:
        if oracle.faults:
            break
        status = rig.proc.poll()
        if status is not None:
            last = current_state(rig)
            rig.finish()
            # The storm cannot type the operator word by itself, but lost key
            # presses could cut a saved name down to it.
            check(status == 0 and last == "GS_CONTINUE_ENTERTEAMNAME",
                  f"the game ended with status {status} on {last}; "
                  f"stderr: {rig.ended[-1][1][-10:]}")
            print(f"the operator word was typed at {time.monotonic() - began:.0f} s; starting again")
            restarts += 1
            rig.launch()
            loading = robust.expect_start(rig)
            names = [l[len("loading line "):] for l in loading]
            pid, rss = rig.pid(), []
            continue
        if time.monotonic() - began > WARM_UP and not rss:
            rss.append(robust.vm_rss_kib(pid))
        action = storm_step(rig, rng, names)
        if VERBOSE:
            print(f"{time.monotonic() - began:7.2f} {current_state(rig)}: {action}")
        if isinstance(action, float):
            time.sleep(action)
        else:
            rig.press(*action, settle=False)
            presses += len(action)
    rss.append(robust.vm_rss_kib(pid))
    stormed = time.monotonic() - began

    check(not oracle.faults, f"{len(oracle.faults)} faults, the first: {oracle.faults[0]}"
          if oracle.faults else "")
    check(rig.proc is not None and rig.proc.poll() is None, "the game is not running")
    status = leave(rig)
    oracle.stop.set()  # it reads the rest of the trace first
    oracle.thread.join(timeout=5)
    check(not oracle.faults, f"{len(oracle.faults)} faults, the first: {oracle.faults[0]}"
          if oracle.faults else "")
    check(status == 0, f"the operator word ended the game with status {status}")

    print(f"{stormed:.0f} s, {presses} key presses, {oracle.steps} steps, {restarts} restarts")
    for line, count in sorted(oracle.visits.items()):
        print(f"  {count:5d} {line}")
    print(f"confirmations: {oracle.confirmed}, partners' relationships chosen: "
          f"{oracle.partner_chosen}, welcomes: {oracle.welcomes}")
    print(f"VmRSS after warm-up {rss[0]} KiB, at the end {rss[-1]} KiB")
    check(rss[0] and rss[-1], "no memory figures")
    check(rss[-1] - rss[0] < MAX_GROWTH_KIB,
          f"memory grew by {rss[-1] - rss[0]} KiB during the storm")
    errors = [e for run in rig.ended for e in run[1]]
    check(not errors, f"the game wrote to standard error: {errors[:5]}")

    # The file it left loads again, every team of it.
    teams = robust.parse_save(robust.read_bytes(rig.path(robust.SAVE)))
    check(len(teams) == len(SEEDED) + oracle.welcomes,
          f"{len(teams)} teams saved after {oracle.welcomes} welcomes")
    rig.launch()
    loading = robust.expect_start(rig)
    check(len(loading) == len(teams), f"{len(loading)} teams loaded of {len(teams)}")
    check(not any("<damaged>" in l for l in loading), "damaged lines in the save file")
    rig.finish()


def prepare(rig):
    rig.copy_assets()
    robust.write_teams(rig.path(robust.SAVE), SEEDED)


robust.main(test, prepare)
