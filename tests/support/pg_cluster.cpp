/*
 * Runs one throwaway PostgreSQL server for the whole test process, made by the first call to
 * pgClusterDir and reached through a Unix socket in its own temporary directory. The SQL helpers
 * open a new connection for each statement. The global cluster holds the state that the functions
 * share, without a lock. The server and its directory are removed by the GoogleTest tear-down, by
 * atexit, or by a watchdog shell if the process dies before either.
 */
#include "pg_cluster.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

struct Cluster {
    // Set before the first attempt, so a failed one is not repeated by every later caller.
    bool tried = false;
    // True as soon as the directory exists, before initdb runs, so that removeCluster also clears
    // away a half-made cluster.
    bool made = false;
    std::string dir;
    int watchdog = -1; // write end of the watchdog's pipe
    int databases = 0;
    bool frozen = false;
};

Cluster cluster;

std::string binDir() {
    const char* given = std::getenv("TOVAQUILL_PG_BIN");
    return given && given[0] ? given : "/usr/lib/postgresql/15/bin";
}

// initdb refuses to run as root: root runs the server as postgres.
std::string asServerUser() {
    return geteuid() == 0 ? "runuser -u postgres -- " : "";
}

// The standard streams go to /dev/null, so the server that a start leaves running does not hold
// the test's own output open.
std::string pgCtl(const std::string& action) {
    return asServerUser() + binDir() + "/pg_ctl -D " + cluster.dir + "/data -l " + cluster.dir +
           "/log " + action + " </dev/null >/dev/null 2>&1";
}

// TOVAQUILL_PG_LC_MESSAGES (de_DE.UTF-8, say) has the server speak another
// language, as a server set up on a German system does.
std::string startCommand() {
    const char* language = std::getenv("TOVAQUILL_PG_LC_MESSAGES");
    const std::string messages =
        language && language[0] ? std::string(" -c lc_messages=") + language : "";
    // Waits up to 30 seconds for the server to be ready. With listen_addresses empty it opens no
    // TCP port, only the socket in cluster.dir.
    return pgCtl("-w -t 30 -o \"-k " + cluster.dir +
                 " -c listen_addresses='' -c fsync=off -c synchronous_commit=off"
                 " -c full_page_writes=off -c max_connections=60" +
                 messages + "\" start");
}

// A child that outlives this process by the time it takes to stop the server
// and remove the directory: it waits for the pipe to close, which happens
// however this process ends, SIGKILL included.
void startWatchdog() {
    int fds[2];
    // Close-on-exec keeps the write end out of the shells and server started later; a copy held
    // there would keep the pipe open after this process has died.
    if (pipe2(fds, O_CLOEXEC) != 0)
        return;
    // A server left frozen by a test that died is thawed first, or it would
    // never hear the stop.
    const std::string thaw = "p=$(head -n 1 " + cluster.dir +
                             "/data/postmaster.pid 2>/dev/null) && "
                             "for c in /proc/[0-9]*; do grep -qs \"^PPid:\\s*$p$\" $c/status && "
                             "kill -CONT ${c#/proc/}; done; kill -CONT $p 2>/dev/null; ";
    // cat blocks until the pipe reaches end of file; only then do the thaw, the stop and the
    // removal run, in that order.
    const std::string script = "trap '' INT HUP TERM; cat >/dev/null; " + thaw +
                               pgCtl("-m immediate stop") + "; rm -rf " + cluster.dir;
    const pid_t pid = fork();
    if (pid == 0) {
        // In a session of its own the watchdog misses a Ctrl-C typed at the test's terminal.
        setsid();
        dup2(fds[0], 0);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        for (int fd = 3; fd < 1024; ++fd)
            close(fd);
        execl("/bin/sh", "sh", "-c", script.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[0]);
    if (pid > 0)
        cluster.watchdog = fds[1];
    else
        close(fds[1]);
}

// The postmaster's process id, from its pid file; 0 when it is not running.
pid_t postmaster() {
    // A missing file leaves pid at 0, which callers take as not running.
    std::ifstream file(cluster.dir + "/data/postmaster.pid");
    long pid = 0;
    file >> pid;
    return static_cast<pid_t>(pid);
}

// Scans /proc for numeric entries whose PPid line names the parent. A process that ends during the
// scan has no status left to read and is skipped.
std::vector<pid_t> childrenOf(pid_t parent) {
    std::vector<pid_t> children;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream status(entry.path() / "status");
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("PPid:", 0) == 0) {
                if (std::stol(line.substr(5)) == parent)
                    children.push_back(static_cast<pid_t>(std::stol(name)));
                break;
            }
        }
    }
    return children;
}

void removeCluster() {
    if (!cluster.made)
        return;
    // A stopped postmaster cannot act on a shutdown request, so the thaw comes first.
    thawPgCluster(false);
    // Cleared early: both the tear-down and atexit call this function, and the second call must do
    // nothing.
    cluster.made = false;
    std::system(pgCtl("-m fast -w stop").c_str());
    std::system(("rm -rf " + cluster.dir).c_str());
    // End of file wakes the watchdog, which by now finds the directory gone.
    if (cluster.watchdog >= 0)
        close(cluster.watchdog);
    cluster.watchdog = -1;
}

bool makeCluster() {
    char pattern[] = "/tmp/tovaquill-pg-XXXXXX";
    if (mkdtemp(pattern) == nullptr)
        return false;
    cluster.dir = pattern;
    cluster.made = true;
    // mkdtemp gives the directory to root with mode 0700, so the postgres user could not enter it
    // without the chown.
    if (geteuid() == 0) {
        const passwd* server = getpwnam("postgres");
        if (server == nullptr || chown(pattern, server->pw_uid, server->pw_gid) != 0)
            return false;
    }
    // Started before initdb, so that a process killed halfway through still has its directory
    // removed.
    startWatchdog();
    atexit(removeCluster);
    const std::string initdb = asServerUser() + binDir() + "/initdb -D " + cluster.dir +
                               "/data --auth=trust -U postgres -E UTF8 -N </dev/null >" +
                               cluster.dir + "/initdb.log 2>&1";
    if (std::system(initdb.c_str()) != 0) {
        fprintf(stderr, "pg_cluster: initdb failed, see %s/initdb.log\n", cluster.dir.c_str());
        return false;
    }
    if (std::system(startCommand().c_str()) != 0) {
        fprintf(stderr, "pg_cluster: the server did not start, see %s/log\n", cluster.dir.c_str());
        return false;
    }
    return true;
}

struct ClusterEnvironment : testing::Environment {
    void TearDown() override { removeCluster(); }
};

// Registered during static initialisation, before the tests run; GoogleTest owns and deletes the
// object. It has no SetUp, so a run that asks for no database starts no server.
[[maybe_unused]] testing::Environment* const environment =
    testing::AddGlobalTestEnvironment(new ClusterEnvironment);

// libpq hands back a connection object even when connecting failed, and that too needs PQfinish. A
// connection returned from here is the caller's to finish.
PGconn* connectTo(const std::string& uri) {
    PGconn* conn = PQconnectdb(uri.c_str());
    if (PQstatus(conn) != CONNECTION_OK) {
        fprintf(stderr, "pg_cluster: %s", PQerrorMessage(conn));
        PQfinish(conn);
        return nullptr;
    }
    return conn;
}

// Runs one statement on a connection of its own and hands the result to
// `read` when it succeeded; when it failed the server's reason goes to
// standard error.
bool execute(const std::string& uri, const std::string& sql,
             const std::function<void(const PGresult*)>& read = nullptr) {
    PGconn* conn = connectTo(uri);
    if (conn == nullptr)
        return false;
    PGresult* result = PQexec(conn, sql.c_str());
    const ExecStatusType status = PQresultStatus(result);
    const bool ok = status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
    if (!ok)
        fprintf(stderr, "pg_cluster: %s", PQresultErrorMessage(result));
    else if (read)
        read(result);
    // The result dies here, so `read` must copy whatever it wants to keep.
    PQclear(result);
    PQfinish(conn);
    return ok;
}

} // namespace

std::string pgClusterDir() {
    if (!cluster.tried) {
        cluster.tried = true;
        if (!makeCluster()) {
            removeCluster();
            cluster.dir.clear();
        }
    }
    return cluster.made ? cluster.dir : "";
}

std::string pgDatabaseUri(const std::string& name) {
    return "postgresql:///" + name + "?host=" + pgClusterDir() + "&user=postgres";
}

std::string freshPgDatabase() {
    if (pgClusterDir().empty())
        return "";
    // The counter goes up before use, so the first database is teams_1, and a number is spent even
    // when the creation fails.
    const std::string name = "teams_" + std::to_string(++cluster.databases);
    if (!runSql(pgDatabaseUri("postgres"), "CREATE DATABASE " + name))
        return "";
    return pgDatabaseUri(name);
}

// The directory and its databases stay and `made` remains true, so startPgCluster can bring the
// same data back under the same URIs.
bool stopPgCluster() {
    return cluster.made && std::system(pgCtl("-m fast -w stop").c_str()) == 0;
}

bool startPgCluster() {
    return cluster.made && std::system(startCommand().c_str()) == 0;
}

bool runSql(const std::string& uri, const std::string& sql) {
    return execute(uri, sql);
}

std::string sqlValue(const std::string& uri, const std::string& sql) {
    // Stands for a failed connection or statement and equally for a query without rows; an SQL
    // null gives <null> instead.
    std::string value = "<error>";
    execute(uri, sql, [&value](const PGresult* result) {
        if (PQresultStatus(result) == PGRES_TUPLES_OK && PQntuples(result) > 0)
            value = PQgetisnull(result, 0, 0) ? "<null>" : PQgetvalue(result, 0, 0);
    });
    return value;
}

bool freezePgCluster() {
    const pid_t server = cluster.made ? postmaster() : 0;
    // The postmaster stops first, so it cannot fork another backend while its children are being
    // listed.
    if (server <= 0 || kill(server, SIGSTOP) != 0)
        return false;
    for (const pid_t child : childrenOf(server))
        kill(child, SIGSTOP);
    cluster.frozen = true;
    return true;
}

bool thawPgCluster(bool crash) {
    if (!cluster.frozen)
        return true;
    const pid_t server = postmaster();
    for (const pid_t child : childrenOf(server)) {
        // SIGKILL ends even a stopped process, so the SIGCONT below matters only to children that
        // are to live on. The postmaster wakes last and, after a crash, finds its children already
        // dead.
        kill(child, crash ? SIGKILL : SIGCONT);
        kill(child, SIGCONT);
    }
    cluster.frozen = false;
    return server > 0 && kill(server, SIGCONT) == 0;
}
