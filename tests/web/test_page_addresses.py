#!/usr/bin/env python3
"""The addresses `tovaquill-teams serve` prints to open, in network
namespaces of the test's own whose addresses it chose: bound to every
address (0.0.0.0 or ::), the organiser's and the projector's address for
each of the machine's network addresses of a family the socket takes, and
none of loopback, of a link that is down or of IPv6's link-local ones; bound
to one address, that one; with no network address at all, the loopback
one; https:// ones over TLS (a certificate of a throwaway CA for them all),
and without TLS the one warning that the token goes in clear. Each printed
address answers from inside the namespace.

Needs root (ip netns). Each namespace is removed on leaving, and by a
watchdog if the test dies first.

Usage: test_page_addresses.py PATH-TO-tovaquill-teams
"""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from page_server import PageServer  # noqa: E402
from throwaway_ca import ThrowawayCA  # noqa: E402

TOOL = None
SKIPPED = 77  # ctest's SKIP_RETURN_CODE for this test

# Documentation addresses (RFC 5737, RFC 3849): nothing outside answers them.
# Each link: its name, whether it is up, its addresses.
NETWORK = [
    ("tq0", True, ["198.51.100.7/24", "2001:db8::7/64"]),
    ("tq1", True, ["203.0.113.9/24"]),
    ("tq2", False, ["192.0.2.77/24"]),
]
GIVEN_TOKEN = "given-token_0123456789.abc~XYZ"
IN_CLEAR = ("tovaquill-teams: warning: off this machine the organiser's token crosses the "
            "network in clear; serve over HTTPS with --tls-cert FILE --tls-key FILE\n")

# Asks for each URL from inside a namespace, through no proxy, following no
# redirect, and prints each status; https:// verified with the CA of CA_FILE.
FETCH = """
import os, ssl, sys, urllib.error, urllib.request
class Stay(urllib.request.HTTPRedirectHandler):
    def redirect_request(self, *args):
        return None
handlers = [urllib.request.ProxyHandler({}), Stay]
if os.environ.get("CA_FILE"):
    context = ssl.create_default_context(cafile=os.environ["CA_FILE"])
    handlers.append(urllib.request.HTTPSHandler(context=context))
opener = urllib.request.build_opener(*handlers)
for url in sys.argv[1:]:
    try:
        print(opener.open(url, timeout=20).status)
    except urllib.error.HTTPError as error:
        print(error.code)
"""


class Namespace:
    """A network namespace with its loopback up and `links`: each a veth
    link holding the addresses given, its peer (with none) in the namespace
    too, as the kernel here may lack dummy links."""

    def __init__(self, links):
        self.links = links
        self.name = f"tovaquill-page-{os.getpid()}-{id(self)}"
        self.watchdog = None

    def ip(self, *args):
        subprocess.run(["ip", "-n", self.name, *args], check=True, stdin=subprocess.DEVNULL)

    def __enter__(self):
        subprocess.run(["ip", "netns", "add", self.name], check=True, stdin=subprocess.DEVNULL)
        self.watchdog = subprocess.Popen(
            ["sh", "-c", f"trap '' INT HUP TERM; cat >/dev/null; ip netns del {self.name}"],
            stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            start_new_session=True)
        try:
            self.ip("link", "set", "lo", "up")
            for link, up, addresses in self.links:
                self.ip("link", "add", link, "type", "veth", "peer", "name", link + "p")
                for address in addresses:
                    self.ip("addr", "add", address, "dev", link,
                            *(["nodad"] if ":" in address else []))
                if up:
                    self.ip("link", "set", link + "p", "up")
                    self.ip("link", "set", link, "up")
        except BaseException:
            self.__exit__()
            raise
        return self

    def prefix(self):
        return ["ip", "netns", "exec", self.name]

    def fetch(self, urls, ca_file=None):
        done = subprocess.run([*self.prefix(), sys.executable, "-c", FETCH, *urls],
                              capture_output=True, text=True, timeout=120,
                              stdin=subprocess.DEVNULL,
                              env=dict(os.environ, CA_FILE=ca_file or ""))
        return [int(status) for status in done.stdout.split()]

    def __exit__(self, *exc):
        # The watchdog removes the namespace once its input closes.
        self.watchdog.stdin.close()
        self.watchdog.wait(timeout=30)
        return False


def organiser_lines(hosts, port, token, scheme):
    lines = []
    for host in hosts:
        base = f"{scheme}://{host}:{port}"
        lines += [base + "/" + (f"?token={token}" if token else ""),
                  f"the projector, for anyone: {base}/projector"]
    return lines


class AddressesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory(prefix="tovaquill-page-")
        cls.save = os.path.join(cls.dir.name, "savedat.bin")
        with open(cls.save, "wb") as f:
            f.write(b"0,0,0,1,\n0,1,0,-1,\n")
        cls.ca = ThrowawayCA(os.path.join(cls.dir.name, "ca"))
        cls.cert, cls.key = cls.ca.issue("page", [
            "IP:198.51.100.7", "IP:203.0.113.9", "IP:2001:db8::7", "IP:127.0.0.1"])

    @classmethod
    def tearDownClass(cls):
        cls.dir.cleanup()

    def test_the_addresses_printed_to_open(self):
        # The network, --bind, whether the token is given, the hosts printed,
        # and whether over TLS.
        cases = [
            (NETWORK, "0.0.0.0", False, ["198.51.100.7", "203.0.113.9"], False),
            (NETWORK, "::", False, ["198.51.100.7", "203.0.113.9", "[2001:db8::7]"], False),
            (NETWORK, "0.0.0.0", True, ["198.51.100.7", "203.0.113.9"], False),
            (NETWORK, "203.0.113.9", False, ["203.0.113.9"], False),
            (NETWORK, "2001:db8::7", False, ["[2001:db8::7]"], False),
            ([], "0.0.0.0", False, ["127.0.0.1"], False),
            (NETWORK, "::", False, ["198.51.100.7", "203.0.113.9", "[2001:db8::7]"], True),
            (NETWORK, "0.0.0.0", True, ["198.51.100.7", "203.0.113.9"], True),
            ([], "0.0.0.0", False, ["127.0.0.1"], True),
        ]
        for links, bind, given, hosts, tls in cases:
            tls_args = ["--tls-cert", self.cert, "--tls-key", self.key] if tls else []
            with self.subTest(links=[link[0] for link in links], bind=bind, given=given,
                              tls=tls), \
                    Namespace(links) as namespace, \
                    PageServer(TOOL, [self.save, "--bind", bind, *tls_args],
                               prefix=namespace.prefix(),
                               env={"TOVAQUILL_PAGE_TOKEN": GIVEN_TOKEN} if given else {}) \
                    as server:
                port = server.port()
                token = None if given else server.token
                scheme = "https" if tls else "http"
                expected = organiser_lines(hosts, port, token, scheme)
                if given:
                    expected.append("open the organiser's view with ?token= and the token of "
                                    "TOVAQUILL_PAGE_TOKEN (not shown)")
                # Each answers where it was printed: the projector's to
                # anyone; the organiser's with the token leads on, without it
                # is refused.
                projector = [line.split(": ", 1)[1] for line in expected
                             if line.startswith("the projector")]
                organiser = [line for line in expected if line.startswith(scheme + "://")]
                ca_file = self.ca.crt if tls else None
                self.assertEqual(namespace.fetch(projector, ca_file), [200] * len(hosts))
                self.assertEqual(namespace.fetch(organiser, ca_file),
                                 [403 if given else 303] * len(hosts))
                status, stderr = server.stop()
                self.assertEqual((status, stderr), (0, "" if tls else IN_CLEAR))
                self.assertEqual([server.first] + server.rest.splitlines(), expected)


if __name__ == "__main__":
    if os.geteuid() != 0 or shutil.which("ip") is None:
        print("SKIP: network namespaces need root and ip (iproute2)")
        sys.exit(SKIPPED)
    # `ip netns` makes the root's mounts slaves of their peers, which a
    # chroot's root (no mount point of its own) cannot be: tried in a mount
    # namespace of its own, so that nothing stays mounted.
    if subprocess.run(["unshare", "--mount", "sh", "-c", "mount --make-rslave /"],
                      stdin=subprocess.DEVNULL, capture_output=True).returncode != 0:
        print("SKIP: network namespaces need a root that is a mount point (not a chroot)")
        sys.exit(SKIPPED)
    TOOL = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
