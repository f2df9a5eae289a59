#include "net_gate.h"

#include "pg_cluster.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Beyond this a side waits for the other to read; a protocol conversation
// never gets near it, so in practice both sides are always read.
constexpr size_t kBufferLimit = 1 << 20;
// How soon a connection the server's full backlog turned away tries again.
constexpr int kRetryMs = 50;
constexpr int kBacklog = 64;

enum class Mode { Pass, Silent, Refuse, Stopped };

enum class Request { None, Pass, Silence, Refuse, DropAll, Count, Stop };

// One kiosk connection and its server connection.
struct Link {
    int client = -1;
    int server = -1; // until the server's backlog takes it
    std::string up;  // from the kiosk, not yet written to the server
    std::string down;
    bool ending = false; // one side has ended: the other gets what is left, then closes
    bool silent = false;
    bool closed = false;
};

void closeLink(Link& link) {
    if (link.closed)
        return;
    close(link.client);
    if (link.server >= 0)
        close(link.server);
    link.closed = true;
}

bool transient(int error) {
    return error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
}

} // namespace

struct NetGate {
    std::string socketPath;
    int port = 0;
    int listener = -1;
    bool listening = false;
    int wake[2] = {-1, -1};
    Mode mode = Mode::Pass;
    std::vector<Link> links;
    std::thread thread;

    // A request runs on the relay's thread between two turns, so once the
    // caller hears it is done no byte moves the old way.
    std::mutex mutex;
    std::condition_variable changed;
    Request request = Request::None;
    int answer = 0;
};

namespace {

// A socket on the gate's port, bound and not listening. The port is bound
// again after every refusal while connections closed by it still wait out
// TIME_WAIT on it, hence SO_REUSEADDR.
int boundSocket(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool setListening(NetGate& gate, bool listening) {
    if (listening == gate.listening)
        return true;
    if (listening) {
        if (gate.listener < 0)
            gate.listener = boundSocket(gate.port);
        if (gate.listener < 0 || listen(gate.listener, kBacklog) != 0) {
            fprintf(stderr, "net_gate: cannot listen on port %d again: %s\n", gate.port,
                    strerror(errno));
            return false;
        }
        gate.listening = true;
        return true;
    }
    // Only a port nobody listens on refuses (RST, ECONNREFUSED); a socket
    // bound without listening keeps it ours for the heal. Should somebody
    // take it meanwhile, connects are refused all the same and the heal says
    // why it cannot listen.
    close(gate.listener);
    gate.listening = false;
    gate.listener = boundSocket(gate.port);
    return true;
}

void closeLinks(NetGate& gate, bool silentOnly) {
    for (Link& link : gate.links) {
        if (!silentOnly || link.silent)
            closeLink(link);
    }
}

// Lost packets: what was on its way never arrives, even after a heal.
void silence(Link& link) {
    link.silent = true;
    link.up.clear();
    link.down.clear();
}

void reachServer(NetGate& gate, Link& link) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return; // out of descriptors: tried again on the next turn
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    gate.socketPath.copy(address.sun_path, sizeof address.sun_path - 1);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 ||
        errno == EINPROGRESS) {
        link.server = fd;
        return;
    }
    const int error = errno;
    close(fd);
    // A Unix socket's full backlog leaves nothing in progress: the connect is
    // tried again shortly. Without a server the kiosk hears its connection
    // close, as through a working network to a stopped database.
    if (!transient(error))
        closeLink(link);
}

void acceptWaiting(NetGate& gate) {
    // Several may be waiting; the listener is non-blocking.
    for (int i = 0; i < kBacklog; ++i) {
        const int fd = accept4(gate.listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == ECONNABORTED || errno == EPROTO || errno == EINTR)
                continue;
            return; // none left, or no descriptor: the kernel keeps it queued
        }
        const int on = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        Link& link = gate.links.emplace_back();
        link.client = fd;
        link.silent = gate.mode == Mode::Silent;
        if (!link.silent)
            reachServer(gate, link);
    }
}

void relay(Link& link, bool fromClient, short events) {
    const int fd = fromClient ? link.client : link.server;
    const int other = fromClient ? link.server : link.client;
    std::string& inbound = fromClient ? link.up : link.down;
    std::string& outbound = fromClient ? link.down : link.up;
    if ((events & POLLOUT) && !outbound.empty()) {
        const ssize_t sent = send(fd, outbound.data(), outbound.size(), MSG_NOSIGNAL);
        if (sent > 0)
            outbound.erase(0, static_cast<size_t>(sent));
        else if (sent < 0 && !transient(errno))
            return closeLink(link);
        if (link.ending && outbound.empty())
            return closeLink(link);
    }
    if (link.ending) {
        if (events & (POLLHUP | POLLERR))
            closeLink(link); // gone before it had the rest
        return;
    }
    if (!(events & (POLLIN | POLLHUP | POLLERR)))
        return;
    // Hung up while the other side was not reading: nothing left to relay to.
    if (inbound.size() >= kBufferLimit)
        return closeLink(link);
    char buffer[65536];
    const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
    if (got > 0) {
        inbound.append(buffer, static_cast<size_t>(got));
        return;
    }
    if (got < 0) {
        if (!transient(errno))
            closeLink(link);
        return;
    }
    // One side ended: the other gets what was on its way (a server's last
    // error, a kiosk's goodbye), then both close.
    link.ending = true;
    outbound.clear();
    if (inbound.empty() || other < 0)
        closeLink(link);
}

int carryOut(NetGate& gate, Request request) {
    switch (request) {
    case Request::Pass:
        gate.mode = Mode::Pass;
        closeLinks(gate, true);
        return setListening(gate, true);
    case Request::Silence:
        gate.mode = Mode::Silent;
        for (Link& link : gate.links)
            silence(link);
        return setListening(gate, true);
    case Request::Refuse:
        gate.mode = Mode::Refuse;
        closeLinks(gate, false);
        return setListening(gate, false);
    case Request::DropAll:
        closeLinks(gate, false);
        return true;
    case Request::Count: {
        int count = 0;
        for (const Link& link : gate.links)
            count += link.closed ? 0 : 1;
        return count;
    }
    case Request::Stop:
        gate.mode = Mode::Stopped;
        return true;
    case Request::None:
        break;
    }
    return 0;
}

struct Watched {
    size_t link;
    bool client;
};

void addWatch(std::vector<pollfd>& fds, std::vector<Watched>& watched, const Link& link,
              size_t index, bool client) {
    const int fd = client ? link.client : link.server;
    const std::string& inbound = client ? link.up : link.down;
    const std::string& outbound = client ? link.down : link.up;
    if (fd < 0)
        return;
    short events = 0;
    if (!link.ending && inbound.size() < kBufferLimit)
        events |= POLLIN;
    if (!outbound.empty())
        events |= POLLOUT;
    // POLLERR and POLLHUP come whatever is asked: an fd asking for nothing
    // would wake the loop for ever, so it is not watched.
    if (events == 0)
        return;
    fds.push_back({fd, events, 0});
    watched.push_back({index, client});
}

void turn(NetGate& gate) {
    std::vector<pollfd> fds{{gate.wake[0], POLLIN, 0}};
    std::vector<Watched> watched;
    const bool listening = gate.listening;
    if (listening)
        fds.push_back({gate.listener, POLLIN, 0});
    const size_t firstLink = fds.size();
    bool waiting = false;
    for (size_t i = 0; i < gate.links.size(); ++i) {
        const Link& link = gate.links[i];
        // Nothing read, nothing written: kernel buffers fill as on a dead route.
        if (link.silent)
            continue;
        waiting = waiting || link.server < 0;
        addWatch(fds, watched, link, i, true);
        addWatch(fds, watched, link, i, false);
    }
    if (poll(fds.data(), fds.size(), waiting ? kRetryMs : -1) < 0)
        return; // EINTR; anything else would recur on the next turn too

    for (size_t i = firstLink; i < fds.size(); ++i) {
        Link& link = gate.links[watched[i - firstLink].link];
        if (fds[i].revents != 0 && !link.closed && !link.silent)
            relay(link, watched[i - firstLink].client, fds[i].revents);
    }
    if (listening && (fds[1].revents & POLLIN))
        acceptWaiting(gate);
    if (fds[0].revents & POLLIN) {
        char drained[64];
        while (read(gate.wake[0], drained, sizeof drained) > 0) {
        }
    }
    {
        std::lock_guard<std::mutex> lock(gate.mutex);
        if (gate.request != Request::None) {
            gate.answer = carryOut(gate, gate.request);
            gate.request = Request::None;
            gate.changed.notify_all();
        }
    }
    for (Link& link : gate.links) {
        if (link.server < 0 && !link.silent && !link.closed)
            reachServer(gate, link);
    }
    gate.links.erase(std::remove_if(gate.links.begin(), gate.links.end(),
                                    [](const Link& link) { return link.closed; }),
                     gate.links.end());
}

void run(NetGate* gate) {
    while (gate->mode != Mode::Stopped)
        turn(*gate);
}

int ask(NetGate* gate, Request request) {
    std::unique_lock<std::mutex> lock(gate->mutex);
    // One request at a time, should two threads ask at once.
    gate->changed.wait(lock, [gate] { return gate->request == Request::None; });
    gate->request = request;
    const char wake = 1;
    if (write(gate->wake[1], &wake, 1) < 0) {
        // Full: a wake-up is already waiting.
    }
    gate->changed.wait(lock, [gate] { return gate->request == Request::None; });
    return gate->answer;
}

} // namespace

NetGate* openNetGate(const std::string& unixSocketPath) {
    if (unixSocketPath.size() >= sizeof(sockaddr_un::sun_path)) {
        fprintf(stderr, "net_gate: socket path too long: %s\n", unixSocketPath.c_str());
        return nullptr;
    }
    NetGate* gate = new NetGate;
    gate->socketPath = unixSocketPath;
    gate->listener = boundSocket(0);
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (gate->listener < 0 || listen(gate->listener, kBacklog) != 0 ||
        getsockname(gate->listener, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        pipe2(gate->wake, O_NONBLOCK | O_CLOEXEC) != 0) {
        fprintf(stderr, "net_gate: cannot listen on 127.0.0.1: %s\n", strerror(errno));
        if (gate->listener >= 0)
            close(gate->listener);
        delete gate;
        return nullptr;
    }
    gate->port = ntohs(address.sin_port);
    gate->listening = true;
    gate->thread = std::thread(run, gate);
    return gate;
}

NetGate* openPgNetGate() {
    const std::string dir = pgClusterDir();
    if (dir.empty())
        return nullptr;
    // The port libpq takes for the cluster's own URIs, which name none.
    const char* port = std::getenv("PGPORT");
    return openNetGate(dir + "/.s.PGSQL." + (port && port[0] ? port : "5432"));
}

int netGatePort(const NetGate* gate) {
    return gate->port;
}

std::string netGateUri(const NetGate* gate, const std::string& name) {
    return "postgresql://postgres@127.0.0.1:" + std::to_string(gate->port) + "/" + name;
}

bool netGateHeal(NetGate* gate) {
    return ask(gate, Request::Pass) != 0;
}

bool netGatePass(NetGate* gate) {
    return ask(gate, Request::Pass) != 0;
}

bool netGateSilence(NetGate* gate) {
    return ask(gate, Request::Silence) != 0;
}

bool netGateRefuse(NetGate* gate) {
    return ask(gate, Request::Refuse) != 0;
}

bool netGateDropAll(NetGate* gate) {
    return ask(gate, Request::DropAll) != 0;
}

int netGateConnections(NetGate* gate) {
    return ask(gate, Request::Count);
}

void closeNetGate(NetGate* gate) {
    if (gate == nullptr)
        return;
    ask(gate, Request::Stop);
    gate->thread.join();
    closeLinks(*gate, false);
    if (gate->listener >= 0)
        close(gate->listener);
    close(gate->wake[0]);
    close(gate->wake[1]);
    delete gate;
}
