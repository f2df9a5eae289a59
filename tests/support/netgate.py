"""A network between one kiosk and the test cluster that a test can cut.

    with PgCluster() as cluster, NetGate.for_cluster(cluster) as gate:
        uri = gate.uri("teams")      # give this to the kiosk that is cut off
        gate.silence()               # packets lost: statements and connects time out
        gate.refuse()                # rejected: connections close, connects are refused
        gate.heal()                  # back to normal; connections silenced are dead
        gate.drop_all()              # a blip: every connection closes, new ones pass

The gate listens on 127.0.0.1 and relays each TCP connection to the
cluster's Unix socket, so other kiosks, on the cluster's own URI, keep their
database while this one loses it. One thread relays every connection.
"""

import errno
import os
import select
import socket
import threading

_READABLE = select.POLLIN | select.POLLHUP | select.POLLERR
# Beyond this a side waits for the other to read; a protocol conversation
# never gets near it, so in practice both sides are always read.
_BUFFER_LIMIT = 1 << 20
# How soon a connection the server's full backlog turned away tries again.
_RETRY_SECONDS = 0.05


class _Link:
    """One kiosk connection and its server connection."""

    def __init__(self, client):
        self.client = client
        self.server = None  # until the server's backlog takes it
        self.up = bytearray()  # from the kiosk, not yet written to the server
        self.down = bytearray()
        self.ending = False  # one side has ended: the other gets what is left, then closes
        self.silent = False

    def close(self):
        for sock in (self.client, self.server):
            if sock is not None:
                sock.close()


class NetGate:
    def __init__(self, unix_socket_path):
        self.unix_socket_path = unix_socket_path
        self._links = []
        self._mode = "pass"
        self._commands = []
        self._lock = threading.Lock()
        self._wake_read, self._wake_write = socket.socketpair()
        self._wake_read.setblocking(False)
        self._wake_write.setblocking(False)
        self._listener = self._bound_socket(0)
        self._listener.listen(64)
        self.port = self._listener.getsockname()[1]
        self._listening = True
        self._closed = False
        self.failure = None
        self._thread = threading.Thread(target=self._run, name="netgate", daemon=True)
        self._thread.start()

    @classmethod
    def for_cluster(cls, cluster):
        """A gate to a PgCluster, on the port its own URI reaches."""
        port = os.environ.get("PGPORT") or "5432"
        return cls(f"{cluster.dir}/.s.PGSQL.{port}")

    def uri(self, name):
        return f"postgresql://postgres@127.0.0.1:{self.port}/{name}"

    # -- what a test does -------------------------------------------------

    def pass_(self):
        self._call(self._to_pass)

    open = pass_

    def heal(self):
        self._call(self._to_pass)

    def silence(self):
        self._call(self._to_silence)

    def refuse(self):
        self._call(self._to_refuse)

    def drop_all(self):
        self._call(self._close_links)

    @property
    def mode(self):
        return self._mode

    def connections(self):
        """How many kiosk connections the gate holds, silent ones included."""
        return self._call(lambda: len(self._links))

    def close(self):
        if self._closed:
            return
        self._closed = True
        if self._thread.is_alive():
            try:
                self._call(self._stop)
            except RuntimeError:
                pass
            self._thread.join(5)
        if not self._thread.is_alive():
            self._close_links()
            if self._listener is not None:
                self._listener.close()
            self._wake_read.close()
        self._wake_write.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    # -- the relay's thread -----------------------------------------------

    def _call(self, command):
        """Runs `command` on the relay's thread and waits for it, so that once
        a mode change returns not one more byte moves the old way."""
        done = threading.Event()
        outcome = {}

        def run():
            try:
                outcome["value"] = command()
            except Exception as error:  # the caller's to hear, not the relay's
                outcome["error"] = error
            finally:
                done.set()

        with self._lock:
            if not self._thread.is_alive():
                raise RuntimeError(f"the network gate has stopped: {self.failure}")
            self._commands.append(run)
        try:
            self._wake_write.send(b"x")
        except BlockingIOError:
            pass  # a wake-up is already waiting
        while not done.wait(0.1):
            if not self._thread.is_alive():
                raise RuntimeError(f"the network gate has stopped: {self.failure}")
        if "error" in outcome:
            raise outcome["error"]
        return outcome.get("value")

    def _bound_socket(self, port):
        sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        # The port is bound again on every heal, while connections closed on
        # the refusal still wait out TIME_WAIT on it.
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            sock.bind(("127.0.0.1", port))
        except OSError:
            sock.close()
            raise
        sock.setblocking(False)
        return sock

    def _set_listening(self, listening):
        if listening == self._listening:
            return
        if listening:
            if self._listener is None:
                self._listener = self._bound_socket(self.port)
            self._listener.listen(64)
            self._listening = True
            return
        # Only a port nobody listens on refuses (RST, ECONNREFUSED); a socket
        # bound without listening keeps it ours for the heal.
        self._listener.close()
        self._listener = None
        self._listening = False
        try:
            self._listener = self._bound_socket(self.port)
        except OSError:
            pass  # taken meanwhile: refused all the same; the heal binds it again or says why

    def _to_pass(self):
        self._mode = "pass"
        self._close_links([link for link in self._links if link.silent])
        self._set_listening(True)

    def _to_silence(self):
        self._mode = "silent"
        for link in self._links:
            self._silence(link)
        self._set_listening(True)

    def _to_refuse(self):
        self._mode = "refuse"
        self._close_links()
        self._set_listening(False)

    def _stop(self):
        self._mode = "stopped"

    @staticmethod
    def _silence(link):
        # Lost packets: what was on its way never arrives, even after a heal.
        link.silent = True
        link.up.clear()
        link.down.clear()

    def _close_links(self, links=None):
        for link in list(self._links if links is None else links):
            link.close()
            self._links.remove(link)

    def _run(self):
        try:
            while self._mode != "stopped":
                self._turn()
        except BaseException as error:  # for the next call to report
            self.failure = repr(error)
            raise

    def _turn(self):
        poller = select.poll()
        poller.register(self._wake_read, select.POLLIN)
        if self._listening:
            poller.register(self._listener, select.POLLIN)
        watched = {}
        waiting = False
        for link in self._links:
            if link.silent:
                continue  # nothing read, nothing written: kernel buffers fill as on a dead route
            if link.server is None:
                waiting = True
            reading = not link.ending
            for sock, inbound, outbound in ((link.client, link.up, link.down),
                                            (link.server, link.down, link.up)):
                if sock is None:
                    continue
                events = 0
                if reading and len(inbound) < _BUFFER_LIMIT:
                    events |= select.POLLIN
                if outbound:
                    events |= select.POLLOUT
                # POLLERR and POLLHUP come whatever is asked: an fd asking for
                # nothing would wake the loop for ever, so it is not watched.
                if events:
                    poller.register(sock, events)
                    watched[sock.fileno()] = (link, sock)
        ready = poller.poll(_RETRY_SECONDS * 1000 if waiting else None)

        for fd, events in ready:
            if fd == self._wake_read.fileno():
                try:
                    while self._wake_read.recv(4096):
                        pass
                except BlockingIOError:
                    pass
            elif self._listening and fd == self._listener.fileno():
                self._accept()
            elif fd in watched:
                link, sock = watched[fd]
                if link in self._links and not link.silent:
                    self._relay(link, sock, events)
        with self._lock:
            commands, self._commands = self._commands, []
        for command in commands:
            command()
        for link in list(self._links):
            if link.server is None and not link.silent:
                self._reach_server(link)

    def _accept(self):
        # Several may be waiting; the listener is non-blocking.
        for _ in range(64):
            try:
                client, _ = self._listener.accept()
            except (BlockingIOError, InterruptedError):
                return
            except OSError as error:
                if error.errno in (errno.ECONNABORTED, errno.EPROTO):
                    continue
                if error.errno in (errno.EMFILE, errno.ENFILE, errno.ENOBUFS, errno.ENOMEM):
                    return  # the kernel keeps it queued; the next turn tries again
                raise
            client.setblocking(False)
            client.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            link = _Link(client)
            self._links.append(link)
            if self._mode == "silent":
                link.silent = True
            else:
                self._reach_server(link)

    def _reach_server(self, link):
        server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        server.setblocking(False)
        try:
            server.connect(self.unix_socket_path)
        except (BlockingIOError, InterruptedError):
            # A Unix socket's full backlog: nothing is in progress, so the
            # connect is tried again shortly.
            server.close()
            return
        except OSError:
            # No server: the kiosk hears its connection close, as through a
            # working network to a stopped database.
            server.close()
            self._drop(link)
            return
        link.server = server

    def _drop(self, link):
        link.close()
        self._links.remove(link)

    def _relay(self, link, sock, events):
        inbound, other, outbound = ((link.up, link.server, link.down) if sock is link.client
                                    else (link.down, link.client, link.up))
        if events & select.POLLOUT and outbound:
            try:
                sent = sock.send(outbound)
                del outbound[:sent]
            except (BlockingIOError, InterruptedError):
                pass
            except OSError:
                self._drop(link)
                return
            if link.ending and not outbound:
                self._drop(link)
                return
        if link.ending:
            if events & (select.POLLHUP | select.POLLERR):
                self._drop(link)  # gone before it had the rest
            return
        if not events & _READABLE:
            return
        if len(inbound) >= _BUFFER_LIMIT:
            # Hung up while the other side was not reading: nothing left to relay to.
            self._drop(link)
            return
        try:
            data = sock.recv(65536)
        except (BlockingIOError, InterruptedError):
            return
        except OSError:
            self._drop(link)
            return
        if data:
            inbound += data
            return
        # One side ended: the other gets what was on its way (a server's last
        # error, a kiosk's goodbye), then both close.
        link.ending = True
        outbound.clear()
        if not inbound or other is None:
            self._drop(link)
