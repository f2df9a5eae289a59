#!/usr/bin/env python3
"""scripts/run.sh without a display, stopped by its pid with a stop signal
(SIGTERM, as a service manager or `timeout` sends it, SIGINT or SIGHUP): the
game gets the signal and ends by it, and the virtual display goes only after
the game. The script runs in a
copy of the tree's layout whose set-up and build are stand-ins, with the
built game in build/, so that the test installs and builds nothing.

Usage: test_run_script.py PATH-TO-tovaquill
"""
import ctypes
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
from tool_env import tool_environment  # noqa: E402

SOURCE = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
BINARY = None
FIRST_SCREEN = "GS_INTRO_GAMENAME,0"


def die_with_parent():
    # Between fork and exec: a test killed outright (CTest's timeout) takes
    # the script with it.
    ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG


def children(pid):
    """{name: pid} of the processes whose parent is `pid`."""
    found = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        name = stat[stat.index("(") + 1:stat.rindex(")")]
        if int(stat[stat.rindex(")") + 2:].split()[1]) == pid:
            found[name] = int(entry)
    return found


def running(pid):
    """False once `pid` has ended (a zombie counts as ended)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            stat = f.read()
    except OSError:
        return False
    return stat[stat.rindex(")") + 2] != "Z"


def wait_for(condition, what, timeout):
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError(f"gave up waiting for {what}")
        time.sleep(0.05)


class RunScript(unittest.TestCase):
    def setUp(self):
        self._dir = tempfile.TemporaryDirectory(prefix="tovaquill-run-script-")
        root = self._dir.name
        for sub in ("scripts", "build", "data", "bin"):
            os.mkdir(os.path.join(root, sub))
        shutil.copy(os.path.join(SOURCE, "scripts", "run.sh"), os.path.join(root, "scripts"))
        stand_ins = {"scripts/setup.sh": "exit 0\n", "bin/cmake": "#!/bin/sh\nexit 0\n"}
        for path, text in stand_ins.items():
            with open(os.path.join(root, path), "w") as f:
                f.write(text)
            os.chmod(os.path.join(root, path), 0o755)
        os.symlink(BINARY, os.path.join(root, "build", "tovaquill"))
        for sub in ("wav", "xm"):
            os.symlink(os.path.join(SOURCE, "data", sub), os.path.join(root, "data", sub))
        self.root = root
        self.left = []  # pids to end should the test fail halfway

    def tearDown(self):
        for pid in self.left:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        self._dir.cleanup()

    def run_and_stop(self, stop, group=False):
        env = tool_environment(PATH=os.path.join(self.root, "bin") + ":" + os.environ["PATH"])
        script = subprocess.Popen(
            ["bash", os.path.join(self.root, "scripts", "run.sh")], env=env,
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
            start_new_session=True, preexec_fn=die_with_parent)
        self.left.append(script.pid)
        started = threading.Event()

        def read_trace():
            for raw in script.stdout:
                if raw.decode(errors="replace").rstrip("\n") == FIRST_SCREEN:
                    started.set()

        reader = threading.Thread(target=read_trace, daemon=True)
        reader.start()
        try:
            self.assertTrue(started.wait(timeout=30), f"the game never showed {FIRST_SCREEN}")
            procs = children(script.pid)
            self.assertIn("tovaquill", procs)
            self.assertIn("Xvfb", procs)
            self.left += [procs["tovaquill"], procs["Xvfb"]]

            if group:  # as the terminal sends Ctrl-C: to the script and the game alike
                os.killpg(script.pid, stop)
            else:
                script.send_signal(stop)
            status = script.wait(timeout=20)
            # The game re-raises its stop signal once it has finished; the
            # script passes its status on, 128 + the signal. A game cut off
            # by its vanished display exits otherwise.
            self.assertEqual(status, 128 + stop)
            wait_for(lambda: not running(procs["Xvfb"]), "Xvfb to end", 10)
            self.assertFalse(running(procs["tovaquill"]))
            reader.join(timeout=5)
            errors = [line for line in script.stderr.read().decode(errors="replace").splitlines()
                      if not line.startswith("ALSA lib")]
            self.assertEqual(len(errors), 2, errors)
            self.assertTrue(errors[0].startswith("tovaquill: no display found"), errors)
            self.assertTrue(errors[1].startswith("tovaquill: virtual display :"), errors)
        finally:
            if script.poll() is None:
                os.killpg(script.pid, signal.SIGKILL)
            script.wait()
            script.stdout.close()
            script.stderr.close()

    def test_a_stop_signal_ends_the_game_before_its_display(self):
        for stop in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            with self.subTest(signal=stop.name):
                self.run_and_stop(stop)
        with self.subTest(signal="Ctrl-C"):
            self.run_and_stop(signal.SIGINT, group=True)

if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    BINARY = os.path.abspath(sys.argv.pop())
    unittest.main(verbosity=2)
