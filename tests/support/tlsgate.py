"""A server of the teams database that speaks TLS, for tests: it listens on
127.0.0.1, answers a client's request for TLS, shows the certificate it is
given, and relays what the client sends, decrypted, to the cluster's Unix
socket. A SIGUSR1 makes it show the other certificate from then on (an
impostor in the server's place) and drops every connection; a SIGUSR2
brings the first back. A client that asks for no TLS is turned away, as a
server with only `hostssl` lines turns it away.

    python3 tlsgate.py SOCKET CERT KEY OTHER_CERT OTHER_KEY LOG

It prints its port on standard output, then relays until it is killed. For
each handshake it offers, it adds to LOG the certificate it showed: 0 the
first, 1 the other.
"""

import os
import signal
import socket
import ssl
import struct
import sys
import threading

SSL_REQUEST = struct.pack("!II", 8, 80877103)


def relay(source, target):
    try:
        while True:
            data = source.recv(65536)
            if not data:
                break
            target.sendall(data)
    except OSError:
        pass
    for end in (source, target):
        try:
            end.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass


class Gate:
    def __init__(self, unix_socket, certificates, log):
        self.unix_socket = unix_socket
        self.log = log
        self.contexts = []
        for cert, key in certificates:
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(cert, key)
            self.contexts.append(context)
        self.shown = 0
        self.lock = threading.Lock()
        self.open = set()

    def show(self, which):
        with self.lock:
            self.shown = which
            dropped = list(self.open)
            self.open.clear()
        for conn in dropped:
            try:
                conn.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def serve(self, client):
        try:
            request = b""
            while len(request) < 8:
                chunk = client.recv(8 - len(request))
                if not chunk:
                    return
                request += chunk
            if request != SSL_REQUEST:
                return  # no TLS asked for: turned away
            client.sendall(b"S")
            with self.lock:
                shown = self.shown
                context = self.contexts[shown]
                with open(self.log, "a") as log:
                    log.write(f"{shown}\n")
            secure = context.wrap_socket(client, server_side=True)
            server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            server.connect(self.unix_socket)
            with self.lock:
                self.open.update((secure, server))
            back = threading.Thread(target=relay, args=(server, secure), daemon=True)
            back.start()
            relay(secure, server)
            back.join()
        except (OSError, ssl.SSLError):
            pass
        finally:
            client.close()


def main():
    unix_socket, cert, key, other_cert, other_key, log = sys.argv[1:7]
    gate = Gate(unix_socket, [(cert, key), (other_cert, other_key)], log)
    signal.signal(signal.SIGUSR1, lambda *_: gate.show(1))
    signal.signal(signal.SIGUSR2, lambda *_: gate.show(0))
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(64)
    # One write, the line whole: a reader that takes the number alone and
    # goes must not leave a second write to fail.
    os.write(1, f"{listener.getsockname()[1]}\n".encode())
    # Dies with the test that started it.
    if hasattr(os, "getppid"):
        parent = os.getppid()
        threading.Thread(target=watch_parent, args=(parent,), daemon=True).start()
    while True:
        try:
            client, _ = listener.accept()
        except InterruptedError:
            continue
        threading.Thread(target=gate.serve, args=(client,), daemon=True).start()


def watch_parent(parent):
    import time
    while os.getppid() == parent:
        time.sleep(0.5)
    os._exit(0)


if __name__ == "__main__":
    main()
