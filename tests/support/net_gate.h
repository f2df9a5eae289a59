// A network between one kiosk and the test cluster that a test can cut: it
// listens on 127.0.0.1 and relays each TCP connection to the cluster's Unix
// socket, so a kiosk given netGateUri loses its database while the others,
// on pgDatabaseUri, keep theirs. One background thread relays everything.
//
//     NetGate* gate = openPgNetGate();
//     kiosk(netGateUri(gate, "teams_1"));
//     netGateSilence(gate);  // packets lost: statements and connects time out
//     netGateRefuse(gate);   // rejected: connections close, connects are refused
//     netGateHeal(gate);     // back to normal; connections silenced are dead
//     closeNetGate(gate);
//
// The mode changes return once they hold: not one more byte moves the old
// way. They fail (reason on standard error) only when the gate's port cannot
// be listened on again.
#pragma once

#include <string>

struct NetGate;

// A gate to the server listening on `unixSocketPath`, or nullptr with the
// reason on standard error.
NetGate* openNetGate(const std::string& unixSocketPath);

// A gate to the test cluster, started on first use, on the port its own URIs
// reach.
NetGate* openPgNetGate();

// The gate's TCP port on 127.0.0.1.
int netGatePort(const NetGate* gate);

// The URI of database `name` through the gate, as the user pgDatabaseUri
// connects as.
std::string netGateUri(const NetGate* gate, const std::string& name);

// Bytes flow both ways; connections held silent are closed, as a real
// partition leaves them dead. netGatePass is the same.
bool netGateHeal(NetGate* gate);
bool netGatePass(NetGate* gate);

// Nothing moves either way, and what is sent meanwhile is lost, never
// delivered after a heal. New connections are accepted and hear nothing, so
// a connect times out rather than being refused.
bool netGateSilence(NetGate* gate);

// Every connection closes at once, both sides, and nothing listens on the
// port: a connect gets ECONNREFUSED until the heal.
bool netGateRefuse(NetGate* gate);

// A blip: every connection closes, both sides; the mode stays.
bool netGateDropAll(NetGate* gate);

// How many kiosk connections the gate holds, silent ones included.
int netGateConnections(NetGate* gate);

// Stops the thread and closes every connection. Null is fine.
void closeNetGate(NetGate* gate);
