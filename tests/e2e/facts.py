"""What the game is known to do, in one place for every test and benchmark:
its update rate, how long its timed screens run, the lines of its state
trace, the sequences a visit goes through, which screen may follow which,
and where its task chains start and end."""

import re

RATE = 45  # updates per second
# Updates that each screen with a limit runs: a limit of 120 ends in the 121st.
TIMED_UPDATES = {
    "GS_INTRO_GAMENAME": 121,
    "GS_INTRO_SCORES": 121,
    "GS_TITLE_WELCOME": 121,
    "GS_CONTINUE_NAMENOTFOUND": 121,
    "GS_CONTINUE_WELCOMEBACK": 121,
    "GS_GAME_LEVELX": 121,
    "GS_GAME_DESCRIPTION": 301,
    "GS_GAME_LOGBACKIN": 121,
    "GS_GAME_GAMEOVER": 121,
    "GS_GAME_SUCCESS": 121,
    "GS_GAME_GAMEOVER_SUCCESS": 301,
    "GS_GAME_GOODLUCK": 121,
    "GS_CONTINUE_TEAMSUNREACHABLE": 301,
}

# A state line: the screen and the find-a-partner flag.
STATE_LINE = re.compile(r"(GS_[A-Z_]+),([01])")
INTRO_LINE = re.compile(r"GS_INTRO_(GAMENAME|SCORES),[01]")
# A database store shows this for as long as its answer takes.
WAITING = "GS_CONTINUE_TEAMSWAITING"
# What a kiosk says once a merge after an outage (or at its start) is done,
# before what it did with the journal's entries.
JOURNAL_WRITTEN = "tovaquill: the journal teams-journal is written to the teams database: "

# A task announced, described and handed over, back to the title.
TASK_VISIT = [
    "GS_GAME_LEVELX,0",
    "GS_GAME_DESCRIPTION,0",
    "GS_GAME_LOGBACKIN,0",
    "GS_GAME_GOODLUCK,0",
    "GS_INTRO_GAMENAME,0",
]
# A whole visit of a new team, from its welcome back to the title.
NEW_TEAM_VISIT = ["GS_TITLE_WELCOME,0"] + TASK_VISIT

# The first task of each relationship choice (single player, FAMILY, FRIENDS,
# LOVERS, STRANGERS), and the chains as (first task, last task).
STARTS = [0, 17, 9, 1, 23]
CHAINS = [(0, 0), (1, 8), (9, 16), (17, 22), (23, 28)]
RELATIONSHIPS = ["FAMILY", "FRIENDS", "LOVERS", "STRANGERS"]


def chain_end(task):
    return any(task == last for _, last in CHAINS)


def task_after(task):
    """The task a team goes on to once it has done `task`, -1 at the end of
    its chain; Task 0 leads to the start of the relationship chosen after it."""
    return -1 if chain_end(task) else task + 1


# The screens each screen may hand over to, by itself or by its follow-up
# transition. Escape leads to the title from anywhere, so that edge is not
# listed.
EDGES = {
    "GS_INTRO_GAMENAME": {"GS_INTRO_SCORES", "GS_TITLE_NEWGAMEMENU"},
    "GS_INTRO_SCORES": {"GS_INTRO_GAMENAME", "GS_TITLE_NEWGAMEMENU"},
    "GS_TITLE_NEWGAMEMENU": {"GS_TITLE_PLAYERNUMSELECT", "GS_CONTINUE_ENTERTEAMNAME"},
    # A shared team store out of reach, or slow to answer: no team is made or
    # found, or the answer is waited for.
    "GS_TITLE_PLAYERNUMSELECT": {"GS_TITLE_WELCOME", "GS_TITLE_RELATIONSHIPSELECT",
                                 WAITING, "GS_CONTINUE_TEAMSUNREACHABLE"},
    "GS_TITLE_RELATIONSHIPSELECT": {"GS_TITLE_WELCOME", "GS_GAME_LEVELX",
                                    WAITING, "GS_CONTINUE_TEAMSUNREACHABLE"},
    "GS_TITLE_WELCOME": {"GS_GAME_LEVELX"},
    "GS_CONTINUE_ENTERTEAMNAME": {"GS_CONTINUE_WELCOMEBACK", "GS_CONTINUE_NAMENOTFOUND",
                                  "GS_CONTINUE_TEAMSUNREACHABLE", WAITING},
    WAITING: {"GS_TITLE_WELCOME", "GS_CONTINUE_WELCOMEBACK",
              "GS_CONTINUE_NAMENOTFOUND", "GS_CONTINUE_TEAMSUNREACHABLE"},
    "GS_CONTINUE_TEAMSUNREACHABLE": set(),
    "GS_CONTINUE_NAMENOTFOUND": {"GS_CONTINUE_ENTERTEAMNAME"},
    "GS_CONTINUE_WELCOMEBACK": {"GS_GAME_CONFIRMATION"},
    "GS_GAME_LEVELX": {"GS_GAME_DESCRIPTION"},
    "GS_GAME_DESCRIPTION": {"GS_GAME_LOGBACKIN"},
    "GS_GAME_LOGBACKIN": {"GS_GAME_GOODLUCK"},
    "GS_GAME_CONFIRMATION": {"GS_GAME_SUCCESS", "GS_GAME_GAMEOVER_SUCCESS", "GS_GAME_GAMEOVER"},
    "GS_GAME_GAMEOVER": {"GS_GAME_LOGBACKIN"},
    "GS_GAME_SUCCESS": {"GS_TITLE_RELATIONSHIPSELECT", "GS_GAME_LEVELX"},
    "GS_GAME_GAMEOVER_SUCCESS": {"GS_TITLE_NEWGAMEMENU"},
    "GS_GAME_GOODLUCK": set(),
}


def step_fault(before, after):
    """Why the trace may not go from state line `before` to `after`, or None.
    The find-a-partner flag may change only where the game sets or clears
    it; whether a confirmation rightly set it is for the caller to judge."""
    a, b = STATE_LINE.fullmatch(before), STATE_LINE.fullmatch(after)
    if not a or not b:
        return f"not a state line: {before!r} -> {after!r}"
    s, f = a.group(1), int(a.group(2))
    t, g = b.group(1), int(b.group(2))
    if s not in EDGES or t not in EDGES:
        return f"unknown state in {before!r} -> {after!r}"
    if t != "GS_INTRO_GAMENAME" and t not in EDGES[s]:
        return f"no edge {s} -> {t}"
    if (s, t) == ("GS_GAME_CONFIRMATION", "GS_GAME_SUCCESS"):
        return None  # set after Task 0, cleared after any other
    if (s, t) == ("GS_GAME_CONFIRMATION", "GS_GAME_GAMEOVER_SUCCESS"):
        return None if g == 0 else "a finished chain left the flag set"
    if s == "GS_TITLE_PLAYERNUMSELECT" and t != "GS_INTRO_GAMENAME":
        return None if g == 0 else "choosing the number of players left the flag set"
    if (s, t) == ("GS_TITLE_RELATIONSHIPSELECT", "GS_GAME_LEVELX"):
        return None if (f, g) == (1, 0) else "a partner's relationship must clear the set flag"
    if (s, t) == ("GS_TITLE_RELATIONSHIPSELECT", "GS_TITLE_WELCOME"):
        return None if (f, g) == (0, 0) else "a new team was welcomed with the flag set"
    if (s, t) == ("GS_GAME_SUCCESS", "GS_TITLE_RELATIONSHIPSELECT") and f != 1:
        return "success led to the relationship menu without a partner found"
    if (s, t) == ("GS_GAME_SUCCESS", "GS_GAME_LEVELX") and f != 0:
        return "success with a partner found skipped the relationship menu"
    if g != f:
        return f"the flag changed on {s} -> {t}"
    return None
