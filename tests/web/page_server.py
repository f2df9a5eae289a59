"""Starts `tovaquill-teams serve` for a test and ends it (and only it).

    with PageServer(tool, ["savedat.bin"], cwd=dir) as server:
        server.url    # http://127.0.0.1:PORT/ (https:// with --tls-cert)
        server.token  # off loopback, the token serve made and printed; else None
        server.first  # the first address printed: http://ADDRESS:PORT/?token=...

The server takes a free port (--port 0) and prints the address to open on
its first line; leaving the block sends it SIGTERM and waits for it.
`prefix` runs it through another command (["ip", "netns", "exec", NAME]),
which must exec it, so that the signal reaches it.
"""

import os
import select
import signal
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
from tool_env import tool_environment  # noqa: E402


class PageServer:
    def __init__(self, tool, args, cwd=None, env=None, prefix=()):
        self.tool, self.args, self.cwd, self.prefix = tool, args, cwd, list(prefix)
        self.env = tool_environment(**(env or {}))
        self.proc = None
        self.url = self.first = self.token = None
        self.rest = ""

    def __enter__(self):
        self.proc = subprocess.Popen(
            [*self.prefix, self.tool, "serve", "--port", "0", *self.args], cwd=self.cwd,
            env=self.env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
            stderr=subprocess.PIPE, text=True)
        ready, _, _ = select.select([self.proc.stdout], [], [], 30)
        line = self.proc.stdout.readline() if ready else ""
        if not line.startswith(("http://", "https://")):
            self.__exit__(None, None, None)
            raise RuntimeError(f"the page server did not start: {line!r} "
                               f"{self.proc.stderr.read() if self.proc.poll() is not None else ''}")
        self.first = line.strip()
        self.url, _, self.token = self.first.partition("?token=")
        self.token = self.token or None
        return self

    def port(self):
        return int(self.url.rsplit(":", 1)[1].rstrip("/"))

    def stop(self, sig=signal.SIGTERM):
        """Ends the server with `sig`; returns its exit status and standard
        error. What it printed after the address is left in `self.rest`."""
        if self.proc.poll() is None:
            self.proc.send_signal(sig)
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.rest += self.proc.stdout.read()
        return self.proc.returncode, self.proc.stderr.read()

    def __exit__(self, *exc):
        if self.proc is not None:
            self.stop()
            self.proc.stdout.close()
            self.proc.stderr.close()
        return False
