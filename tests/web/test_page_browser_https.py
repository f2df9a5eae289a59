#!/usr/bin/env python3
"""The organiser's page over HTTPS in a real browser (https_check.js, Debian's
chromium) that trusts the test's own CA, made here and thrown away after:
served on every address with a certificate for localhost, the address with
the token serve printed, opened as https://localhost, sets the organiser's
Secure cookie and shows the teams; a browser without the CA refuses it.

Usage: test_page_browser_https.py PATH-TO-tovaquill-teams
"""
import json
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(__file__))
from page_server import PageServer  # noqa: E402
from throwaway_ca import ThrowawayCA  # noqa: E402

SAVE = b"0,0,0,1,\n0,1,0,-1,\n0,2,0,9,\n"


def main(tool):
    with tempfile.TemporaryDirectory(prefix="tovaquill-https-") as work:
        save = os.path.join(work, "savedat.bin")
        with open(save, "wb") as f:
            f.write(SAVE)
        ca = ThrowawayCA(os.path.join(work, "ca"))
        cert, key = ca.issue("page", ["DNS:localhost", "IP:127.0.0.1"])
        stranger = os.path.join(work, "stranger")
        os.makedirs(stranger)
        with PageServer(tool, [save, "--bind", "0.0.0.0", "--tls-cert", cert,
                               "--tls-key", key]) as server:
            if not server.first.startswith("https://") or server.token is None:
                print(f"FAIL: printed {server.first!r}")
                return 1
            origin = f"https://localhost:{server.port()}"
            wanted = {"first": f"{origin}/?token={server.token}", "origin": origin,
                      "trustingHome": ca.trusting_home(), "strangerHome": stranger,
                      "team": "angle"}
            wanted_file = os.path.join(work, "wanted.json")
            with open(wanted_file, "w") as f:
                json.dump(wanted, f)
            done = subprocess.run(["node", os.path.join(os.path.dirname(__file__),
                                                        "https_check.js"), wanted_file],
                                  capture_output=True, text=True, timeout=240)
            print(done.stdout + done.stderr, end="")
            status, stderr = server.stop()
            if stderr:
                print(f"FAIL: serve logged {stderr!r}")
                return 1
            return 0 if done.returncode == 0 and "PASS" in done.stdout else 1


if __name__ == "__main__":
    sys.exit(main(os.path.abspath(sys.argv[1])))
