"""A throwaway certificate authority for tests, made with Debian's openssl
in a directory the test owns (never kept in the tree), as an event's own
CA would be: ca.crt, and page.crt / page.key signed by it for the names and
addresses the page is opened at.

    ca = ThrowawayCA(dir)                   # ca.crt, ca.key
    cert, key = ca.issue("page", ["DNS:localhost", "IP:127.0.0.1"])
    home = ca.trusting_home()              # a HOME whose NSS store trusts ca.crt
"""
import os
import subprocess


def openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True, capture_output=True)


class ThrowawayCA:
    def __init__(self, directory, name="Test CA"):
        self.dir = directory
        os.makedirs(directory, exist_ok=True)
        self.crt = os.path.join(directory, "ca.crt")
        openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out",
                "ca.crt", "-days", "2", "-subj", f"/CN={name}", cwd=directory)

    def issue(self, stem, names):
        """stem.crt and stem.key, the certificate naming `names`
        (subjectAltName entries) and signed by this authority."""
        with open(os.path.join(self.dir, stem + ".ext"), "w") as f:
            f.write("subjectAltName=" + ",".join(names) + "\n")
        openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", stem + ".key", "-out",
                stem + ".csr", "-subj", "/CN=" + names[0].split(":", 1)[1], cwd=self.dir)
        openssl("x509", "-req", "-in", stem + ".csr", "-CA", "ca.crt", "-CAkey", "ca.key",
                "-CAcreateserial", "-days", "2", "-extfile", stem + ".ext", "-out",
                stem + ".crt", cwd=self.dir)
        return os.path.join(self.dir, stem + ".crt"), os.path.join(self.dir, stem + ".key")

    def trusting_home(self):
        """A HOME whose NSS store (chromium's on Linux) holds this CA as an
        authority for web sites, as importing ca.crt in the browser does."""
        home = os.path.join(self.dir, "home")
        store = os.path.join(home, ".pki", "nssdb")
        os.makedirs(store, exist_ok=True)
        subprocess.run(["certutil", "-N", "-d", "sql:" + store, "--empty-password"],
                       check=True, capture_output=True)
        subprocess.run(["certutil", "-A", "-d", "sql:" + store, "-t", "C,,", "-n", "test-ca",
                        "-i", self.crt], check=True, capture_output=True)
        return home
