"""A throwaway PostgreSQL cluster for process-level tests.

    with PgCluster() as cluster:
        uri = cluster.create_database("teams")
        cluster.stop(); cluster.start()
        cluster.freeze(); cluster.thaw()

    with PgCluster(synchronous_commit=True) as primary, \
            primary.standby("replica") as standby:
        uri = PgCluster.uri_of([primary, standby], "teams")
        primary.kill(); standby.promote()


initdb in a temporary directory, a Unix socket there and no TCP port; as
root the server runs as the postgres user. The cluster is stopped and its
directory removed on leaving the block, and by a watchdog process if this
one dies first (it waits for a pipe to close, which SIGKILL does too).

The server acknowledges a commit before writing it out unless made with
`synchronous_commit`; a primary must be, for a synchronous standby, or its
commits would not wait for the standby either. `standby` makes a streaming
standby of a running cluster, a cluster of its own (its own directory and
socket, its own watchdog) copied with pg_basebackup, and with `synchronous`
names it in the primary's synchronous_standby_names: a commit the primary
acknowledges is then on both, though perhaps not replayed there yet
(`catch_up` waits for that). `kill` ends a server at once, as a machine that
dies; `promote` makes a standby the primary.
"""

import os
import shutil
import signal
import subprocess
import tempfile
import time

BIN = os.environ.get("TOVAQUILL_PG_BIN", "/usr/lib/postgresql/15/bin")


class PgCluster:
    def __init__(self, synchronous_commit=False):
        self.dir = None
        self._watchdog = None
        self.frozen = False
        self.synchronous_commit = synchronous_commit
        self.listen_addresses = ""  # on its Unix socket alone; a benchmark may add TCP
        self._primary = None  # for a standby: (the cluster it copies, its name, synchronous)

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
            if self._primary:
                self._copy_primary()
            else:
                subprocess.run(self._as_server_user(
                    [f"{BIN}/initdb", "-D", f"{self.dir}/data", "--auth=trust", "-U", "postgres",
                     "-E", "UTF8", "-N"]), check=True, stdout=subprocess.DEVNULL,
                    stderr=subprocess.DEVNULL)
            self.start()
            if self._primary:
                self._follow_primary()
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
            f"-k {self.dir} -c listen_addresses='{self.listen_addresses}' -c fsync=off"
            f" -c synchronous_commit={'on' if self.synchronous_commit else 'off'}"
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

    @staticmethod
    def uri_of(clusters, name):
        """One URI naming the clusters, which libpq tries in this order."""
        return f"postgresql:///{name}?host={','.join(c.dir for c in clusters)}&user=postgres"

    def standby(self, name="standby", synchronous=True):
        """A streaming standby of this running cluster, for a `with` of its
        own inside this one's; `name` is its application_name. The primary
        waits at every commit for a synchronous standby, also once it is
        gone: leave the standby's block after the last commit on the primary."""
        standby = PgCluster(synchronous_commit=self.synchronous_commit)
        standby._primary = (self, name, synchronous)
        return standby

    def _copy_primary(self):
        primary, name, _ = self._primary
        # The primary knows the standby by the application_name in the
        # primary_conninfo that -R writes.
        subprocess.run(self._as_server_user(
            [f"{BIN}/pg_basebackup", "-D", f"{self.dir}/data", "-R", "-c", "fast",
             "-d", f"host={primary.dir} user=postgres application_name={name}"]),
            check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def _follow_primary(self):
        primary, name, synchronous = self._primary
        # Set on the primary only, after the copy: a promoted standby with
        # no standby of its own must not wait for one.
        if synchronous:
            primary.psql("postgres", f"ALTER SYSTEM SET synchronous_standby_names = '\"{name}\"'")
            primary.psql("postgres", "SELECT pg_reload_conf()")
        state = [["sync" if synchronous else "async"]]
        self._await(f"the standby {name} is not streaming from the primary", lambda: primary.psql(
            "postgres", "SELECT sync_state FROM pg_stat_replication WHERE state = 'streaming'"
                        f" AND application_name = '{name}'") == state)

    def _await(self, failure, holds, seconds=30):
        deadline = time.monotonic() + seconds
        while True:
            try:
                if holds():
                    return
            except subprocess.CalledProcessError:
                pass  # not answering yet
            if time.monotonic() > deadline:
                raise RuntimeError(f"{failure} after {seconds} s")
            time.sleep(0.05)

    def catch_up(self):
        """Waits until a standby has replayed all its primary has written: a
        synchronous commit waits only until the standby has it on its disk."""
        primary = self._primary[0]
        written = primary.psql("postgres", "SELECT pg_current_wal_lsn()")[0][0]
        self._await("the standby is behind", lambda: self.psql(
            "postgres", f"SELECT pg_last_wal_replay_lsn() >= '{written}'") == [["t"]])

    def kill(self):
        """The server gone at once, as when its machine dies: every process
        stopped, so that nothing more leaves them, then killed. Its files
        stay, but for the pid file, which would name processes long gone."""
        self.freeze()
        processes = self._server_processes()
        for pid in processes:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        self.frozen = False

        def gone(pid):
            try:
                with open(f"/proc/{pid}/status") as f:
                    return any(line.split()[:2] == ["State:", "Z"] for line in f)
            except FileNotFoundError:
                return True

        self._await("the killed server's processes are still there",
                    lambda: all(gone(pid) for pid in processes))
        os.remove(f"{self.dir}/data/postmaster.pid")

    def promote(self):
        """Makes a standby the primary; returns once it takes writes."""
        self._run_pg_ctl("-w", "-t", "30", "promote")
        self._await("the promoted standby takes no writes",
                    lambda: self.psql("postgres", "SELECT pg_is_in_recovery()") == [["f"]])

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
