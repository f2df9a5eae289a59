// tovaquill-teams serve: the organiser's live page of every kiosk's teams,
// read-only, over the same stores as the report.
#pragma once

#include <string>
#include <vector>

// Where the page's teams come from, read anew for each answer.
struct PageStore {
    bool database = false;
    std::string conninfo; // database
    std::string path;     // save file
};

// The organiser's token, needed off this machine: made by the system, or
// given (TOVAQUILL_PAGE_TOKEN, --token-file) for a service.
struct PageToken {
    std::string value;     // "" while serve makes one
    const char* from = ""; // given: "TOVAQUILL_PAGE_TOKEN", or "--token-file FILE"
    // Needed on loopback too (--require-token): behind a proxy on this
    // machine every visitor comes from loopback.
    bool onLoopbackToo = false;
};

// The page over HTTPS only: a certificate (PEM, its chain after it) and its
// key; both "" for plain HTTP.
struct PageTls {
    std::string certFile;
    std::string keyFile;
};

// The page's server on `bind`:`port` (0: any free port), until a stop
// signal. Returns the exit status; a store that cannot be read at start, a
// certificate or key that cannot be used, or a port that cannot be had
// gives one line on standard error and 1.
int servePage(const PageStore& store, const std::string& bind, int port, PageToken token,
              const PageTls& tls);

// The command `tovaquill-teams serve ARGS...`: argv[0] is "serve".
int serveCommand(int argc, char** argv);

// Whether `host` (an address or name to bind to) is this machine only.
bool isLoopbackBind(const std::string& host);

// The hosts, in an address's form ("192.0.2.7", "[2001:db8::7]"), that a page
// bound to `bind` on socket `listening` is opened at: `bind` itself, or,
// bound to every address (0.0.0.0, ::), each of this machine's network
// addresses of a family the socket takes, loopback and link-local ones left
// out (with none, this machine's loopback address).
std::vector<std::string> openingHosts(const std::string& bind, int listening);

// Whether a request's Host header names this machine only: localhost,
// 127.x.x.x or [::1], with or without a port.
bool isLoopbackHost(const std::string& hostHeader);
