"""A throwaway PostgreSQL cluster for process-level tests.

    with PgCluster() as cluster:
        uri = cluster.create_database("teams")
        cluster.stop(); cluster.start()
        cluster.freeze(); cluster.thaw()


initdb in a temporary directory, a Unix socket there and no TCP port; as
root the server runs as the postgres user. The cluster is stopped and its
directory removed on leaving the block, and by a watchdog process if this
one dies first (it waits for a pipe to close, which SIGKILL does too).
"""

import os
import shutil
import signal
import subprocess
import tempfile

BIN = os.environ.get("TOVAQUILL_PG_BIN", "/usr/lib/postgresql/15/bin")


class PgCluster:
    def __init__(self):
        self.dir = None
        self._watchdog = None
        self.frozen = False

    def _as_server_user(self, argv):
        return (["runuser", "-u", "postgres", "--"] if os.geteuid() == 0 else []) + argv

    def _pg_ctl(self, *args):
        return self._as_server_user(
            [f"{BIN}/pg_ctl", "-D", f"{self.dir}/data", "-l", f"{self.dir}/log", *args])

    def _run_pg_ctl(self, *args, check=True, **extra):
        subprocess.run(self._pg_ctl(*args), check=check, stdout=subprocess.DEVNULL,
                       stdin=subprocess.DEVNULL, **extra)

    def __enter__(self):
        self.dir = tempfile.mkdtemp(prefix="tovaquill-pg-")
        if os.geteuid() == 0:
            shutil.chown(self.dir, "postgres", "postgres")
        stop = " ".join(self._pg_ctl("-m", "immediate", "stop"))
        # A server left frozen by a test that died would never hear the stop.
        thaw = (f"p=$(head -n 1 {self.dir}/data/postmaster.pid 2>/dev/null) && "
                "for c in /proc/[0-9]*; do grep -qs \"^PPid:\\s*$p$\" $c/status && "
                "kill -CONT ${c#/proc/}; done; kill -CONT $p 2>/dev/null; ")
        self._watchdog = subprocess.Popen(
            ["sh", "-c",
             f"trap '' INT HUP TERM; cat >/dev/null; {thaw}{stop}; rm -rf {self.dir}"],
            stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            start_new_session=True)
        try:
            subprocess.run(self._as_server_user(
                [f"{BIN}/initdb", "-D", f"{self.dir}/data", "--auth=trust", "-U", "postgres",
                 "-E", "UTF8", "-N"]), check=True, stdout=subprocess.DEVNULL,
                stderr=subprocess.DEVNULL)
            self.start()
        except BaseException:
            self.__exit__(None, None, None)
            raise
        return self

    def start(self):
        # TOVAQUILL_PG_LC_MESSAGES (de_DE.UTF-8, say) has the server speak
        # another language, as a server set up on a German system does.
        language = os.environ.get("TOVAQUILL_PG_LC_MESSAGES")
        messages = f" -c lc_messages={language}" if language else ""
        self._run_pg_ctl(
            "-w", "-t", "30", "-o",
            f"-k {self.dir} -c listen_addresses='' -c fsync=off -c synchronous_commit=off"
            f" -c full_page_writes=off -c max_connections=60{messages}", "start")

    def stop(self):
        self._run_pg_ctl("-m", "fast", "-w", "stop")

    def _server_processes(self):
        """The postmaster and its children, postmaster first."""
        with open(f"{self.dir}/data/postmaster.pid") as f:
            server = int(f.readline())
        children = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open(f"/proc/{entry}/status") as f:
                    if any(line.split() == ["PPid:", str(server)] for line in f):
                        children.append(int(entry))
            except OSError:
                pass  # ended while we looked
        return [server] + children

    def freeze(self):
        """Silence without a refusal, as a paused VM or a lost network gives:
        every server process stopped, connections and the socket left open."""
        # The postmaster first, so that no child forked meanwhile runs on.
        server = self._server_processes()[0]
        os.kill(server, signal.SIGSTOP)
        self.frozen = True
        for pid in self._server_processes()[1:]:
            try:
                os.kill(pid, signal.SIGSTOP)
            except ProcessLookupError:
                pass

    def thaw(self, crash=False):
        """Lets a frozen server go on, or with `crash` kills its backends first,
        as a server that died while paused and restarts its children."""
        if not self.frozen:
            return
        server, *children = self._server_processes()
        for pid in children:
            try:
                os.kill(pid, signal.SIGKILL if crash else signal.SIGCONT)
                os.kill(pid, signal.SIGCONT)
            except ProcessLookupError:
                pass
        os.kill(server, signal.SIGCONT)
        self.frozen = False

    def require_password(self, role, password):
        """Makes `role`, which from now on logs in with `password` only; every
        other role still logs in without one."""
        self.psql("postgres", f"CREATE ROLE {role} LOGIN PASSWORD '{password}'")
        hba = f"{self.dir}/data/pg_hba.conf"
        with open(hba) as f:
            rules = f.read()
        with open(hba, "w") as f:
            f.write(f"local all {role} scram-sha-256\n" + rules)
        self._run_pg_ctl("reload")

    def uri(self, name):
        return f"postgresql:///{name}?host={self.dir}&user=postgres"

    def psql(self, name, sql):
        """The rows of a query, each a list of text fields."""
        out = subprocess.run([f"{BIN}/psql", "-X", "-A", "-t", "-F", "\t", "-v",
                              "ON_ERROR_STOP=1", "-d", self.uri(name), "-c", sql],
                             check=True, capture_output=True, text=True).stdout
        return [line.split("\t") for line in out.splitlines() if line]

    def create_database(self, name):
        self.psql("postgres", f"CREATE DATABASE {name}")
        return self.uri(name)

    def __exit__(self, *exc):
        if self.frozen:
            self.thaw()
        if self.dir and os.path.isdir(f"{self.dir}/data"):
            self._run_pg_ctl("-m", "fast", "-w", "stop", check=False, stderr=subprocess.DEVNULL)
        if self.dir:
            shutil.rmtree(self.dir, ignore_errors=True)
        if self._watchdog:
            self._watchdog.stdin.close()
            self._watchdog.wait()
        return False
