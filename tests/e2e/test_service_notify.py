"""The game as a systemd service, against a notify socket the test listens on
as the service manager would: READY=1 with the team count once the first
screen runs, WATCHDOG=1 within every watchdog interval on every kind of
screen, no pings while the process is stopped and pings again once it goes
on, and STOPPING=1 at SIGTERM."""

import atexit
import os
import signal

import harness
from harness import check
from notify_listener import NotifyListener

SAVE = "0,0,0,17,\n0,1,0,-1,\n0,2,0,1,\n"  # angle, ant finished, apple at its first task
WATCHDOG = 2.0  # seconds
WATCH = 3.0  # seconds of pings looked at on each screen

listener = NotifyListener()
atexit.register(listener.close)


def test(game):
    game.expect_start(["angle", "ant", "apple"])
    index, _ = listener.wait_for("READY=1\nSTATUS=3 teams loaded", timeout=10)
    check(index == 0, f"READY=1 was not the first message: {listener.texts()}")
    listener.check_pings(WATCH, WATCHDOG, "attract screens")

    game.open_menu()
    listener.check_pings(WATCH, WATCHDOG, "menu")
    game.choose(1)  # CONTINUE
    game.expect_next("GS_CONTINUE_ENTERTEAMNAME,0", timeout=5)
    listener.check_pings(WATCH, WATCHDOG, "code-word prompt")
    game.enter_text("apple")
    game.expect_screens(["GS_CONTINUE_WELCOMEBACK,0", "GS_GAME_CONFIRMATION,0"])
    listener.check_pings(WATCH, WATCHDOG, "confirmation")
    game.answer("a")
    listener.check_pings(WATCH, WATCHDOG, "confirmation, player 1 has said yes")
    game.answer("j")
    game.expect_next("GS_GAME_SUCCESS,0", timeout=5)

    # Stopped, the main thread sends nothing: a manager would see the game hang.
    pid = game.proc.pid
    os.kill(pid, signal.SIGSTOP)
    try:
        _, stopped, _, got = listener.watch(WATCHDOG + 1)
        # A ping already on its way when the signal landed may still arrive.
        late = [text for t, text in got if t - stopped > 0.2]
        check(not late, f"messages while stopped: {late}")
    finally:
        os.kill(pid, signal.SIGCONT)
    after = listener.count()
    listener.wait_for("WATCHDOG=1", timeout=WATCHDOG, after=after)
    listener.check_pings(WATCH, WATCHDOG, "after SIGCONT")

    after = listener.count()
    game.proc.send_signal(signal.SIGTERM)
    check(game.wait_exit(timeout=10) == -signal.SIGTERM, "SIGTERM did not end the game")
    listener.wait_for("STOPPING=1", timeout=2, after=after)
    check(listener.texts()[-1] == "STOPPING=1",
          f"messages after STOPPING=1: {listener.texts(after)}")
    check(not game.errors(), f"the game wrote to standard error: {game.errors()}")


harness.main(test, save=SAVE, env=listener.env(watchdog_usec=int(WATCHDOG * 1e6)))
