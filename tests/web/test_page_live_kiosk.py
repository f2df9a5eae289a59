#!/usr/bin/env python3
"""A kiosk, the real game under Xvfb on a throwaway database, and the
organiser's page open in Debian's chromium: a team welcomed at the kiosk
appears on the page without a reload, and the kiosk is listed as heard of.

Usage: test_page_live_kiosk.py GAME_BINARY DATA_DIR
"""
import json
import os
import select
import socket
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
sys.path.insert(0, HERE)
import harness  # noqa: E402
from harness import check  # noqa: E402
from page_server import PageServer  # noqa: E402

FRIENDS = 1  # its place in the relationship menu


def start_page_check(wanted, scratch):
    path = os.path.join(scratch, "wanted.json")
    with open(path, "w") as f:
        json.dump(wanted, f)
    return subprocess.Popen(["node", os.path.join(HERE, "page_check.js"), path],
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, text=True)


def test(game, cluster):
    uri = cluster.uri("teams")
    game.expect_start()
    kiosk = socket.gethostname()
    with tempfile.TemporaryDirectory(prefix="tovaquill-live-") as scratch, \
            PageServer(harness.report_tool(game.binary), ["--teams", uri]) as server:
        browser = start_page_check({"url": server.url,
                                    "live": {"relationship": "FRIENDS", "kiosk": kiosk}},
                                   scratch)
        try:
            ready, _, _ = select.select([browser.stdout], [], [], 120)
            line = browser.stdout.readline() if ready else ""
            check(line == "ready\n", f"the page did not show its first teams: {line!r}")
            name = harness.free_name(game.binary, cluster)
            game.new_game(relationship=FRIENDS)
            game.expect_next("GS_TITLE_WELCOME,0", timeout=10)
            harness.check_welcome(game, name)
            # The name the store handed out, as the report reads it.
            rows = subprocess.run([harness.report_tool(game.binary), "--csv", "--teams", uri],
                                  capture_output=True, text=True, check=True).stdout.splitlines()
            check(len(rows) == 2 and rows[1].split(",")[1] == name,
                  f"not one team, {name}, in the database: {rows}")
            out, _ = browser.communicate(timeout=180)
            check(browser.returncode == 0, f"the page check failed: {out}")
            check(f"shown {name}\n" in out, f"the page showed another team: {out}")
        finally:
            if browser.poll() is None:
                browser.terminate()
                browser.wait(timeout=30)
            browser.stdout.close()
    check(cluster.psql("teams", "SELECT name FROM kiosks") == [[kiosk]],
          "the kiosk has not said it is alive")


harness.main_with_teams(test)
