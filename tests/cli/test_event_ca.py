#!/usr/bin/env python3
"""scripts/event_ca.sh as the organiser runs it on the database server: the
authority and the certificates it signs, each key its owner's alone, the
names given in each certificate, and an authority never replaced unasked.

Usage: test_event_ca.py EVENT_CA_SH
"""
import os
import pwd
import shutil
import subprocess
import sys
import tempfile
import unittest

SCRIPT = None
SERVER = "dbhost,db2.example.org,192.168.1.10,fd00::5"
PAGE = "laptop,192.168.1.20"


def openssl(*argv):
    return subprocess.run(["openssl", *argv], capture_output=True, text=True)


@unittest.skipUnless(os.geteuid() == 0, "the script gives the server's key to postgres, as root")
class EventCa(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="tovaquill-ca-")
        self.addCleanup(shutil.rmtree, self.work, ignore_errors=True)
        self.dir = os.path.join(self.work, "ca")

    def make(self, *argv, directory=None):
        return subprocess.run(["bash", SCRIPT, "--dir", directory or self.dir, *argv],
                              capture_output=True, text=True, stdin=subprocess.DEVNULL)

    def made(self, *argv):
        run = self.make(*argv)
        self.assertEqual(run.returncode, 0, run.stderr)
        return run

    def contents(self):
        """Every file of the directory and its bytes."""
        found = {}
        for name in sorted(os.listdir(self.dir)):
            with open(os.path.join(self.dir, name), "rb") as f:
                found[name] = f.read()
        return found

    def verifies(self, cert, ca=None):
        return openssl("verify", "-x509_strict", "-purpose", "sslserver", "-CAfile",
                       ca or os.path.join(self.dir, "ca.crt"), os.path.join(self.dir, cert))

    def extension(self, cert, name):
        return openssl("x509", "-in", os.path.join(self.dir, cert), "-noout", "-ext",
                       name).stdout

    def test_the_files_their_modes_and_owners(self):
        run = self.made("--server", SERVER, "--page", PAGE)
        postgres = pwd.getpwnam("postgres").pw_uid
        cases = [  # file, mode, owner
            ("ca.crt", 0o644, 0), ("ca.key", 0o600, 0),
            ("server.crt", 0o644, 0), ("server.key", 0o600, postgres),
            ("page.crt", 0o644, 0), ("page.key", 0o600, 0),
        ]
        self.assertEqual(sorted(os.listdir(self.dir)), sorted(c[0] for c in cases))
        for name, mode, owner in cases:
            with self.subTest(file=name):
                info = os.stat(os.path.join(self.dir, name))
                self.assertEqual((oct(info.st_mode & 0o7777), info.st_uid), (oct(mode), owner))
        # postgres reaches its key through the directory.
        self.assertEqual(os.stat(self.dir).st_mode & 0o777, 0o755)
        # What goes where: the kiosks get the authority alone.
        self.assertIn(f"Copy to every kiosk: {self.dir}/ca.crt\n", run.stdout)
        self.assertIn(f"Copy to the organiser's laptop: {self.dir}/ca.crt, {self.dir}/page.crt,"
                      f" {self.dir}/page.key\n", run.stdout)

    def test_each_certificate_names_what_it_was_given_and_verifies(self):
        self.made("--server", SERVER, "--page", PAGE)
        cases = [  # certificate, its names as openssl prints them
            ("server.crt", "DNS:dbhost, DNS:db2.example.org, IP Address:192.168.1.10,"
                           " IP Address:FD00:0:0:0:0:0:0:5"),
            ("page.crt", "DNS:laptop, IP Address:192.168.1.20"),
        ]
        for cert, names in cases:
            with self.subTest(cert=cert):
                check = self.verifies(cert)
                self.assertEqual(check.returncode, 0, check.stdout + check.stderr)
                self.assertIn(names, self.extension(cert, "subjectAltName"))
                self.assertIn("CA:FALSE", self.extension(cert, "basicConstraints"))
                key = openssl("pkey", "-in", os.path.join(self.dir, cert[:-4] + ".key"),
                              "-pubout").stdout
                public = openssl("x509", "-in", os.path.join(self.dir, cert), "-noout",
                                 "-pubkey").stdout
                self.assertEqual(key, public, "the key is not the certificate's")
        self.assertIn("CA:TRUE", self.extension("ca.crt", "basicConstraints"))

    def test_an_authority_there_is_replaced_or_used_only_when_asked(self):
        self.made("--server", SERVER, "--page", PAGE)
        first = self.contents()
        # A second run as the first: refused, nothing touched.
        again = self.make("--server", SERVER, "--page", PAGE)
        self.assertEqual(again.returncode, 1)
        self.assertIn("already holds", again.stderr)
        self.assertEqual(self.contents(), first)

        # --reuse-ca: a new server certificate from the same authority.
        self.made("--reuse-ca", "--server", "newhost,192.168.1.11")
        reused = self.contents()
        self.assertEqual((reused["ca.crt"], reused["ca.key"], reused["page.crt"]),
                         (first["ca.crt"], first["ca.key"], first["page.crt"]))
        self.assertNotEqual(reused["server.crt"], first["server.crt"])
        self.assertEqual(self.verifies("server.crt").returncode, 0)
        self.assertIn("DNS:newhost", self.extension("server.crt", "subjectAltName"))

        # --new-ca: another authority, which the old certificates do not verify against.
        old_ca = os.path.join(self.work, "old-ca.crt")
        with open(old_ca, "wb") as f:
            f.write(first["ca.crt"])
        renewed = self.made("--new-ca", "--server", SERVER)
        self.assertIn("page.crt    still the old authority's", renewed.stdout)
        self.assertNotEqual(self.contents()["ca.crt"], first["ca.crt"])
        self.assertEqual(self.verifies("server.crt").returncode, 0)
        self.assertNotEqual(self.verifies("server.crt", ca=old_ca).returncode, 0)
        self.assertNotEqual(self.verifies("page.crt").returncode, 0, "page.crt is the old one")

    def test_refusals_leave_nothing_behind(self):
        cases = [  # arguments, status, what it says
            ([], 2, "usage"),
            (["--page", PAGE], 2, "usage"),
            (["--server", "db host"], 1, "neither a host name nor an IP address"),
            (["--server", "dbhost,"], 1, "an empty name"),
            (["--server", ",dbhost"], 1, "an empty name"),
            (["--server", "dbhost", "--days", "soon"], 1, "--days"),
            (["--reuse-ca", "--server", "dbhost"], 1, "no authority"),
            (["--server", "dbhost", "--tls"], 2, "unknown argument --tls"),
        ]
        for argv, status, said in cases:
            with self.subTest(argv=argv):
                shutil.rmtree(self.dir, ignore_errors=True)
                run = self.make(*argv)
                self.assertEqual(run.returncode, status, run.stdout + run.stderr)
                self.assertIn(said, run.stderr)
                self.assertEqual(os.listdir(self.dir) if os.path.isdir(self.dir) else [], [])


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(f"usage: {sys.argv[0]} EVENT_CA_SH")
    SCRIPT = os.path.abspath(sys.argv.pop())
    unittest.main()
