"""The service manager's end of systemd's notify protocol, for tests: a Unix
datagram socket in a temporary directory, whose path goes to the game in
NOTIFY_SOCKET, and a thread that keeps every message with its arrival time.
The time is the kernel's, taken as the datagram reached the socket, so a
test process starved of the processor for a while does not see a gap in
the game's pings that the game never made.

    listener = NotifyListener()
    harness.main(test, env=listener.env(watchdog_usec=2_000_000))
"""

import os
import shutil
import socket
import struct
import tempfile
import threading
import time

from harness import check

SO_TIMESTAMPNS = getattr(socket, "SO_TIMESTAMPNS", 35)  # Linux; also the ancillary type


class NotifyListener:
    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="tovaquill-notify-")
        self.path = os.path.join(self.dir, "notify")
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.sock.setsockopt(socket.SOL_SOCKET, SO_TIMESTAMPNS, 1)
        self.sock.bind(self.path)
        self.messages = []  # (monotonic seconds, text) as each arrived
        self._lock = threading.Condition()
        threading.Thread(target=self._receive, daemon=True).start()

    def env(self, watchdog_usec=None):
        """The environment a service manager gives the game."""
        env = {"NOTIFY_SOCKET": self.path, "WATCHDOG_PID": None}
        env["WATCHDOG_USEC"] = str(watchdog_usec) if watchdog_usec else None
        return env

    def _receive(self):
        while True:
            try:
                data, ancillary, _, _ = self.sock.recvmsg(4096, socket.CMSG_SPACE(16))
            except OSError:
                return
            arrived = time.monotonic()
            for level, kind, value in ancillary:
                if level == socket.SOL_SOCKET and kind == SO_TIMESTAMPNS and len(value) >= 16:
                    seconds, nanoseconds = struct.unpack("qq", value[:16])
                    # The kernel's wall-clock time, on this process's monotonic clock.
                    arrived = seconds + nanoseconds / 1e9 - (time.time() - time.monotonic())
            with self._lock:
                self.messages.append((arrived, data.decode(errors="replace")))
                self._lock.notify_all()

    def count(self):
        with self._lock:
            return len(self.messages)

    def wait_for(self, text, timeout, after=0):
        """The first message from index `after` on that is exactly `text`, as
        (index, time); fails after `timeout` seconds."""
        deadline = time.monotonic() + timeout
        with self._lock:
            while True:
                for i in range(after, len(self.messages)):
                    if self.messages[i][1] == text:
                        return i, self.messages[i][0]
                left = deadline - time.monotonic()
                check(left > 0, f"no {text!r} within {timeout} s; messages: {self.texts()}")
                self._lock.wait(min(left, 0.2))

    def texts(self, after=0):
        with self._lock:
            return [text for _, text in self.messages[after:]]

    def watch(self, seconds):
        """Lets `seconds` pass and returns the messages that came meanwhile,
        with the time of the last message before them (None if none)."""
        with self._lock:
            before = self.messages[-1][0] if self.messages else None
            first = len(self.messages)
        start = time.monotonic()
        time.sleep(seconds)
        end = time.monotonic()
        with self._lock:
            return before, start, end, self.messages[first:]

    def check_pings(self, seconds, interval, where):
        """Over `seconds`, only WATCHDOG=1 arrives, and never more than
        `interval` apart (counting from the last message before and to the end
        of the watch)."""
        before, start, end, got = self.watch(seconds)
        texts = [text for _, text in got]
        check(all(text == "WATCHDOG=1" for text in texts),
              f"{where}: unexpected messages {texts}")
        times = ([before] if before is not None else [start]) + [t for t, _ in got] + [end]
        gaps = [b - a for a, b in zip(times, times[1:])]
        print(f"{where}: {len(got)} pings in {seconds} s, longest gap {max(gaps):.2f} s")
        check(max(gaps) <= interval,
              f"{where}: {max(gaps):.2f} s without a watchdog ping (interval {interval} s)")

    def close(self):
        self.sock.close()
        shutil.rmtree(self.dir, ignore_errors=True)
