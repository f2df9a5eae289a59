"""The systemd user unit as installed: `systemd-analyze --user verify` finds
nothing to say about it (its ExecStart and its manual page resolved in the
installed tree), and the unit keeps the settings a kiosk relies on. The same
check on a unit with a mistake must speak, or the check proves nothing.

Called as: test_unit_file.py BUILD_DIR
"""

import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "e2e"))
from harness import check  # noqa: E402

# What the kiosk counts on, as the unit must say it.
SETTINGS = [
    "Type=notify",             # READY=1 ends the start
    "NotifyAccess=main",
    "Restart=on-failure",      # a crash, a kill, a hang; not the operator word
    "WatchdogSec=10",
    "StartLimitBurst=5",
    "SyslogIdentifier=tovaquill",
    "StandardOutput=null",     # the trace would flood the journal
    "StandardError=journal",
    "PartOf=graphical-session.target",
    "After=graphical-session.target",
    "WantedBy=graphical-session.target",
]


def verify(unit, runtime, manpath):
    env = dict(os.environ, XDG_RUNTIME_DIR=runtime, MANPATH=manpath)
    done = subprocess.run(["systemd-analyze", "--user", "verify", unit], env=env,
                          capture_output=True, text=True, timeout=120)
    return done.returncode, (done.stdout + done.stderr).strip()


def main():
    build_dir = sys.argv[1]
    work = tempfile.mkdtemp(prefix="tovaquill-unit-")
    try:
        prefix = os.path.join(work, "usr")
        subprocess.run(["cmake", "--install", build_dir, "--prefix", prefix], check=True,
                       capture_output=True)
        unit = os.path.join(prefix, "lib", "systemd", "user", "tovaquill.service")
        with open(unit) as f:
            lines = f.read().splitlines()
        game = os.path.join(prefix, "games", "tovaquill")
        check(f"ExecStart={game}" in lines, f"the installed unit does not start {game}")
        for setting in SETTINGS:
            check(setting in lines, f"the unit lacks {setting}")

        runtime = os.path.join(work, "runtime")
        os.mkdir(runtime, 0o700)
        manpath = os.path.join(prefix, "share", "man")
        status, said = verify(unit, runtime, manpath)
        check(status == 0 and not said, f"verify: status {status}, said {said!r}")

        broken = os.path.join(work, "tovaquill.service")
        with open(broken, "w") as f:
            f.write("\n".join(lines).replace("WatchdogSec=", "WatchdogSecs=") + "\n")
        status, said = verify(broken, runtime, manpath)
        check("WatchdogSecs" in said, f"verify missed a wrong key: status {status}, {said!r}")
        status, said = verify(unit, runtime, os.path.join(work, "no-manual"))
        check(status != 0 and "tovaquill(6)" in said,
              f"verify did not look for the manual page: status {status}, {said!r}")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("PASS test_unit_file.py")


if __name__ == "__main__":
    main()
