// A throwaway PostgreSQL cluster for the tests of one process: made with
// initdb in a temporary directory on first use, listening on a Unix socket
// in that directory only, stopped and removed when the tests end, and by a
// watchdog process when this one dies without ending them.
#pragma once

#include <string>

// The socket directory of the running cluster, started on first use; empty
// (with the reason on standard error) when it cannot be started.
std::string pgClusterDir();

// A new, empty database on the cluster; its connection URI.
std::string freshPgDatabase();

// The URI of database `name` on the cluster.
std::string pgDatabaseUri(const std::string& name);

// Stops the server and keeps its files, as a database going away would;
// startPgCluster brings it back on the same socket.
bool stopPgCluster();
bool startPgCluster();

// Stops the server's processes with SIGSTOP, as a silent network leaves them:
// connections queue and statements wait. thawPgCluster lets them go on, or
// with `crash` kills the frozen children first, so the server recovers as
// after a crash (what was not committed is gone). Thaw in every way out of a
// test: the cluster's removal thaws too.
bool freezePgCluster();
bool thawPgCluster(bool crash);

// Runs SQL on database `uri` through libpq; false (reason on standard
// error) when it fails. For tests that set up or inspect a database.
bool runSql(const std::string& uri, const std::string& sql);

// The first column of the first row of a query, or "<error>".
std::string sqlValue(const std::string& uri, const std::string& sql);
