"""A restart cycle as the service manager runs it, without systemd: a small
supervisor starts the game with NOTIFY_SOCKET, waits for READY=1, and starts
it again when it ends with a failure (Restart=on-failure). The game is killed
with SIGKILL in the middle of a confirmation, after the team has confirmed
its task before; once back, the team is where that confirmation left it."""

import atexit
import os
import signal

import harness
from harness import check
from notify_listener import NotifyListener

SAVE = "0,2,0,1,\n"  # apple, at the first task of its chain
WATCHDOG_USEC = 2_000_000

listener = NotifyListener()
atexit.register(listener.close)


def failed(status):
    """Whether systemd's Restart=on-failure restarts after this end: an
    exit status other than 0, or a signal other than the clean ones."""
    if status is None:
        return False
    if status < 0:
        return -status not in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP, signal.SIGPIPE)
    return status != 0


class Supervisor:
    """Runs the game that harness.main has started the first time."""

    def __init__(self, game):
        self.game = game
        self.since = 0  # the messages of the current run start here

    def ready(self, teams):
        """Waits for the current run's READY=1 and checks its team count."""
        status = f"STATUS={teams} team{'s' if teams != 1 else ''} loaded"
        listener.wait_for(f"READY=1\n{status}", timeout=20, after=self.since)

    def bring_back(self, timeout=10):
        """Starts the game again once it has ended with a failure."""
        status = self.game.wait_exit(timeout)
        check(failed(status), f"the game ended with {status}: not a restart case")
        self.since = listener.count()
        self.game.restart()


def confirm_first_half(game):
    game.log_in("apple")
    game.expect_screens(["GS_CONTINUE_WELCOMEBACK,0", "GS_GAME_CONFIRMATION,0"])
    game.answer("a")


def test(game):
    supervisor = Supervisor(game)
    game.expect_start(["apple"])
    supervisor.ready(1)

    confirm_first_half(game)
    game.answer("j")
    game.expect_screens(["GS_GAME_SUCCESS,0", "GS_GAME_LEVELX,0"], first_timeout=3)
    game.check_save("0,2,0,2,\n", "after apple confirmed its first task")
    game.escape()
    game.expect_next("GS_INTRO_GAMENAME,0", timeout=3)

    confirm_first_half(game)  # player 1 has said yes to the second task
    os.killpg(game.proc.pid, signal.SIGKILL)
    supervisor.bring_back()

    game.expect_start(["apple"])
    supervisor.ready(1)
    game.check_save("0,2,0,2,\n", "after the kill")
    confirm_first_half(game)
    game.answer("j")
    game.expect_screens(["GS_GAME_SUCCESS,0", "GS_GAME_LEVELX,0"], first_timeout=3)
    game.check_save("0,2,0,3,\n", "after apple confirmed its second task")


harness.main(test, save=SAVE, env=listener.env(watchdog_usec=WATCHDOG_USEC))
