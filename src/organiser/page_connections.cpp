#include "organiser/page_connections.h"

#include "organiser/organiser_metrics.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Workers answer whole requests only, so a few keep up with hundreds of
// pages; more let a slow story or CSV read wait beside the quick answers.
constexpr int kWorkers = 16;
// Connections open at once; beyond, the one nearest its time-out goes.
// Well below FD_SETSIZE, which httplib's build still checks descriptors by.
constexpr size_t kMostConnections = 512;
// From connecting, or from the last answer, to a whole request.
constexpr auto kRequestTime = std::chrono::seconds(5);
// For handing one answer over, a CSV of every team included, to a slow
// reader; a reader that takes longer is let go.
constexpr auto kAnswerTime = std::chrono::seconds(20);
// After a refusal, what the client still sends is read and dropped for this
// long, at most kLingerBytes of it, so that closing does not reset the
// connection before the client has read why.
constexpr auto kLinger = std::chrono::seconds(1);
constexpr size_t kLingerBytes = 1 << 20;
// Requests answered on one connection before it is closed.
constexpr size_t kKeepAliveRequests = 100;
// Connections waiting to be accepted (httplib's build listens with 5).
constexpr int kBacklog = 128;
// A connection holds at most this much of what it sent: a whole head and
// body fit, so a verdict is always reached before.
constexpr size_t kMostBuffered = kHeadLimit + kBodyLimit;
// What the kernel may hold of answers on one connection (it doubles it):
// left to itself it grows to megabytes for a client that never reads, on
// each of hundreds of connections. Ample for a page on a local network.
constexpr int kSendBuffer = 128 * 1024;
// Answers the sockets did not take yet, over every connection: at most one
// each, as a connection's next request waits for its answer to be taken.
// One that would go past this is not kept, and its connection is closed.
constexpr size_t kMostParked = 64u << 20;

struct Connection {
    int fd = -1;
    std::string bytes; // received and not yet answered
    Clock::time_point deadline;
    size_t answered = 0;
    bool peerDone = false;  // it will send nothing more
    bool lingering = false; // refused: reading and dropping until closed
    size_t dropped = 0;
    // Of its latest answer, what the socket did not take at once: sent from
    // `sentOut` on as the client reads. Counted in ConnectionRoom::parked.
    std::string out;
    size_t sentOut = 0;
    bool closeAfterOut = false; // the answer was its last
    // Over TLS: its session, and while the handshake lasts, which way it
    // waits.
    SSL* ssl = nullptr;
    bool handshaking = false;
    bool handshakeWrites = false;
};

using Owned = std::unique_ptr<Connection>;

bool sameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

// Whether the line from `begin` to its LF at `newline` is its CR LF (or LF) alone.
bool emptyLine(std::string_view bytes, size_t begin, size_t newline) {
    return newline == begin || (newline == begin + 1 && bytes[begin] == '\r');
}

// The body's length its head declares: false for a Content-Length that is
// no length, or two that differ.
bool declaredBody(std::string_view head, size_t& body, bool& chunked) {
    body = 0;
    chunked = false;
    bool seen = false;
    size_t at = head.find('\n') + 1;
    while (at < head.size()) {
        const size_t newline = head.find('\n', at);
        const std::string_view line = head.substr(at, newline - at);
        at = newline + 1;
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos)
            continue;
        const std::string_view name = line.substr(0, colon);
        const std::string_view value = trimmed(line.substr(colon + 1));
        if (sameName(name, "transfer-encoding")) {
            chunked = true;
        } else if (sameName(name, "content-length")) {
            if (value.empty() || value.size() > 18 ||
                value.find_first_not_of("0123456789") != std::string_view::npos)
                return false;
            const auto length = static_cast<size_t>(std::stoull(std::string(value)));
            if (seen && length != body)
                return false;
            body = length;
            seen = true;
        }
    }
    return true;
}

} // namespace

RequestVerdict judgeRequest(std::string_view bytes, size_t& length) {
    length = 0;
    // Lengths are of lines with their ends, as httplib measures them.
    const size_t firstNewline = bytes.find('\n');
    if (firstNewline == std::string_view::npos)
        return bytes.size() > kRequestLineLimit ? RequestVerdict::LineTooLong
                                                : RequestVerdict::Incomplete;
    if (firstNewline + 1 > kRequestLineLimit)
        return RequestVerdict::LineTooLong;
    size_t at = firstNewline + 1;
    size_t headEnd = 0;
    while (headEnd == 0) {
        const size_t newline = bytes.find('\n', at);
        if (newline == std::string_view::npos) {
            if (bytes.size() - at > kHeaderLineLimit || bytes.size() > kHeadLimit)
                return RequestVerdict::HeadTooLarge;
            return RequestVerdict::Incomplete;
        }
        if (newline + 1 - at > kHeaderLineLimit)
            return RequestVerdict::HeadTooLarge;
        if (emptyLine(bytes, at, newline))
            headEnd = newline + 1;
        at = newline + 1;
    }
    if (headEnd > kHeadLimit)
        return RequestVerdict::HeadTooLarge;
    size_t body = 0;
    bool chunked = false;
    if (!declaredBody(bytes.substr(0, headEnd), body, chunked))
        return RequestVerdict::Bad;
    if (chunked)
        return RequestVerdict::LengthRequired;
    if (body > kBodyLimit)
        return RequestVerdict::BodyTooLarge;
    if (bytes.size() < headEnd + body)
        return RequestVerdict::Incomplete;
    length = headEnd + body;
    return RequestVerdict::Whole;
}

int refusalStatus(RequestVerdict verdict) {
    switch (verdict) {
    case RequestVerdict::LineTooLong:
        return 414;
    case RequestVerdict::HeadTooLarge:
        return 431;
    case RequestVerdict::BodyTooLarge:
        return 413;
    case RequestVerdict::LengthRequired:
        return 411;
    default:
        return 400;
    }
}

namespace {

const char* refusalText(int status) {
    switch (status) {
    case 414:
        return "414 URI Too Long|the request line is longer than 8192 bytes with its line end";
    case 431:
        return "431 Request Header Fields Too Large|a header line is longer than 8192 bytes, "
               "or the head longer than 16384";
    case 413:
        return "413 Payload Too Large|this page takes no body longer than 4096 bytes";
    case 411:
        return "411 Length Required|a body needs a Content-Length";
    default:
        return "400 Bad Request|the Content-Length is no length";
    }
}

} // namespace

struct ConnectionRoom {
    RoomServer* server = nullptr;
    std::string refusalHeaders;
    int epoll = -1;
    int wake = -1; // an eventfd: arrivals, or stop

    std::mutex mutex;
    std::condition_variable work;
    std::vector<Owned> arriving; // new, or handed back by a worker
    std::deque<Owned> ready;     // a whole request each, for the workers
    size_t open = 0;
    bool stopping = false;
    std::string failure; // why the watcher stopped by itself

    // Bytes of answers waiting in connections' `out`.
    std::atomic<size_t> parked{0};

    // Set: the room speaks TLS only.
    SSL_CTX* tls = nullptr;

    // The watcher's alone.
    std::unordered_map<int, Owned> waiting;

    std::thread watcher;
    std::vector<std::thread> workers;
};

namespace {

std::string systemFailure(const char* call) {
    return std::string(call) + ": " + strerror(errno);
}

// The room cannot go on: serve hears of it through the stop signal it waits
// for, and says why.
void fail(ConnectionRoom& room, const std::string& why) {
    {
        const std::lock_guard<std::mutex> lock(room.mutex);
        if (room.failure.empty())
            room.failure = why;
    }
    kill(getpid(), SIGTERM);
}

void wakeWatcher(ConnectionRoom& room) {
    const uint64_t one = 1;
    // A full counter (EAGAIN) is a watcher that will wake anyway.
    if (write(room.wake, &one, sizeof one) < 0 && errno != EAGAIN)
        fail(room, systemFailure("write to the eventfd"));
}

// Lets go of what is left of a connection's answer.
void unpark(ConnectionRoom& room, Connection& connection) {
    room.parked -= connection.out.size();
    connection.out.clear();
    connection.out.shrink_to_fit();
    connection.sentOut = 0;
}

// Keeps `size` bytes of an answer the socket would not take; false when the
// room holds too much already.
bool park(ConnectionRoom& room, Connection& connection, const char* data, size_t size) {
    if (room.parked.fetch_add(size) + size > kMostParked) {
        room.parked -= size;
        return false;
    }
    connection.out.append(data, size);
    return true;
}

// Sends what the socket takes of `size` bytes at once, through TLS where the
// room speaks it: the count, or -1, with `later` when it takes nothing now
// and without when the client is gone. TLS writes a record at a time
// (partial writes), and one it could not finish is written again from the
// same bytes, moved into the connection's `out`.
ssize_t sendSome(Connection& connection, const char* data, size_t size, bool& later) {
    later = false;
    if (connection.ssl == nullptr) {
        for (;;) {
            const ssize_t n = ::send(connection.fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0)
                return n;
            if (n < 0 && errno == EINTR)
                continue;
            later = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
            return -1;
        }
    }
    ERR_clear_error();
    const int n =
        SSL_write(connection.ssl, data, static_cast<int>(std::min<size_t>(size, 1 << 30)));
    if (n > 0)
        return n;
    later = SSL_get_error(connection.ssl, n) == SSL_ERROR_WANT_WRITE;
    return -1;
}

// One request of a connection, read whole, as httplib reads it. Its answer
// goes to the socket as far as the socket takes it at once; the rest waits
// in the connection for the room to send, so writing never blocks a worker.
class RequestStream : public httplib::Stream {
  public:
    RequestStream(ConnectionRoom& room, Connection& connection, std::string_view request)
        : room_(room), connection_(connection), request_(request) {}

    bool is_readable() const override { return read_ < request_.size(); }
    bool is_writable() const override { return !broken_; }

    ssize_t read(char* ptr, size_t size) override {
        const size_t count = std::min(size, request_.size() - read_);
        std::copy_n(request_.data() + read_, count, ptr);
        read_ += count;
        return static_cast<ssize_t>(count);
    }

    ssize_t write(const char* ptr, size_t size) override {
        size_t sent = 0;
        // Once a piece waits, the rest goes after it.
        while (sent < size && !broken_ && connection_.out.empty()) {
            bool later = false;
            const ssize_t n = sendSome(connection_, ptr + sent, size - sent, later);
            if (n > 0)
                sent += static_cast<size_t>(n);
            else if (later)
                break;
            else
                broken_ = true; // gone
        }
        if (sent < size && !broken_ && !park(room_, connection_, ptr + sent, size - sent))
            broken_ = true;
        return broken_ ? -1 : static_cast<ssize_t>(size);
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        address(getpeername, ip, port);
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        address(getsockname, ip, port);
    }
    socket_t socket() const override { return connection_.fd; }

    bool broken() const { return broken_; }

  private:
    void address(int (*name)(int, sockaddr*, socklen_t*), std::string& ip, int& port) const {
        sockaddr_storage storage{};
        socklen_t size = sizeof storage;
        ip.clear();
        port = -1;
        if (name(connection_.fd, reinterpret_cast<sockaddr*>(&storage), &size) != 0)
            return;
        char text[INET6_ADDRSTRLEN] = "";
        if (storage.ss_family == AF_INET) {
            const auto* v4 = reinterpret_cast<const sockaddr_in*>(&storage);
            if (inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text) != nullptr)
                port = ntohs(v4->sin_port);
        } else if (storage.ss_family == AF_INET6) {
            const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&storage);
            if (inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text) != nullptr)
                port = ntohs(v6->sin6_port);
        }
        ip = port < 0 ? "" : text;
    }

    ConnectionRoom& room_;
    Connection& connection_;
    std::string_view request_;
    size_t read_ = 0;
    bool broken_ = false;
};

// httplib's accept loop hands each connection on through a task queue; here
// joining the room is all there is to do, at once.
struct AtOnce : httplib::TaskQueue {
    void enqueue(std::function<void()> fn) override { fn(); }
    void shutdown() override {}
};

// Closes a connection; one whose answer was not all taken (a client that
// did not read it in time, or one past the room's bytes) is reset, so the
// kernel drops what it still holds for the client at once instead of
// trying to send it on for minutes.
void closeConnection(ConnectionRoom& room, Owned connection, bool cut = false) {
    if (cut || !connection->out.empty()) {
        const linger reset{1, 0};
        // Failing, it closes as usual: the kernel lets go of it later.
        [[maybe_unused]] const bool resets =
            setsockopt(connection->fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset) == 0;
    }
    if (connection->ssl != nullptr) {
        // A last word for a client that is still there; never waited for.
        if (!cut && connection->out.empty() && !connection->handshaking)
            SSL_shutdown(connection->ssl);
        SSL_free(connection->ssl);
        ERR_clear_error();
    }
    unpark(room, *connection);
    close(connection->fd);
    const std::lock_guard<std::mutex> lock(room.mutex);
    --room.open;
}

// Takes a waiting connection out of the room's watch; false (and the
// connection closed) when epoll refuses, as it would keep reporting it.
bool unwatch(ConnectionRoom& room, int fd) {
    if (epoll_ctl(room.epoll, EPOLL_CTL_DEL, fd, nullptr) == 0)
        return true;
    Owned connection = std::move(room.waiting.at(fd));
    room.waiting.erase(fd);
    closeConnection(room, std::move(connection));
    return false;
}

void drop(ConnectionRoom& room, int fd) {
    const auto found = room.waiting.find(fd);
    if (found == room.waiting.end())
        return;
    Owned connection = std::move(found->second);
    room.waiting.erase(found);
    // Closing takes it out of the watch whatever epoll_ctl says.
    [[maybe_unused]] const bool unwatched = epoll_ctl(room.epoll, EPOLL_CTL_DEL, fd, nullptr) == 0;
    closeConnection(room, std::move(connection));
}

// What the room waits for on a connection: the client to take the rest of
// an answer, or (then) its next request.
uint32_t watchedEvents(const Connection& connection) {
    if (connection.handshaking)
        return connection.handshakeWrites ? EPOLLOUT : EPOLLIN | EPOLLRDHUP;
    return connection.out.empty() ? EPOLLIN | EPOLLRDHUP : EPOLLOUT;
}

// Watches a waiting connection for what it now waits for; false (and the
// connection dropped) when epoll refuses.
bool rewatch(ConnectionRoom& room, int fd) {
    epoll_event event{};
    event.events = watchedEvents(*room.waiting.at(fd));
    event.data.fd = fd;
    if (epoll_ctl(room.epoll, EPOLL_CTL_MOD, fd, &event) == 0)
        return true;
    drop(room, fd);
    return false;
}

// Answers a refused request at once, then drops what follows for a moment.
// `text` is the status line's and the reason's, as refusalText gives them.
void refuseWith(ConnectionRoom& room, Connection& connection, const std::string& text) {
    const size_t bar = text.find('|');
    const std::string body = text.substr(0, 3) + ": " + text.substr(bar + 1) + "\n";
    const std::string answer = "HTTP/1.1 " + text.substr(0, bar) +
                               "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
                               std::to_string(body.size()) + "\r\nConnection: close\r\n" +
                               room.refusalHeaders + "\r\n" + body;
    // A few hundred bytes on a fresh socket buffer: sent whole, or the client
    // is gone and the lingering ends at its time-out.
    bool later = false;
    if (sendSome(connection, answer.data(), answer.size(), later) < 0)
        connection.peerDone = true;
    if (connection.ssl != nullptr && SSL_shutdown(connection.ssl) < 0)
        connection.peerDone = true;
    // Failing, the client is gone: it sends nothing more to linger for either.
    if (shutdown(connection.fd, SHUT_WR) != 0)
        connection.peerDone = true;
    connection.lingering = true;
    connection.bytes.clear();
    connection.bytes.shrink_to_fit();
    connection.deadline = Clock::now() + kLinger;
}

void refuse(ConnectionRoom& room, Connection& connection, RequestVerdict verdict) {
    countRefusedStatus(refusalStatus(verdict));
    refuseWith(room, connection, refusalText(refusalStatus(verdict)));
}

// Decides on what a waiting connection has sent: keep waiting, refuse it, or
// hand its whole request to a worker.
void consider(ConnectionRoom& room, int fd) {
    Connection& connection = *room.waiting.at(fd);
    if (connection.lingering) {
        if (connection.peerDone || connection.dropped > kLingerBytes)
            drop(room, fd);
        return;
    }
    size_t length = 0;
    const RequestVerdict verdict = judgeRequest(connection.bytes, length);
    if (verdict == RequestVerdict::Incomplete) {
        if (connection.peerDone)
            drop(room, fd);
        return;
    }
    if (verdict != RequestVerdict::Whole) {
        refuse(room, connection, verdict);
        return;
    }
    if (!unwatch(room, fd))
        return;
    Owned whole = std::move(room.waiting.at(fd));
    room.waiting.erase(fd);
    const std::lock_guard<std::mutex> lock(room.mutex);
    room.ready.push_back(std::move(whole));
    room.work.notify_one();
}

// Reads what has come, up to what a verdict needs.
void receive(Connection& connection) {
    char buffer[16384];
    for (;;) {
        size_t room = sizeof buffer;
        if (!connection.lingering) {
            if (connection.bytes.size() >= kMostBuffered)
                return;
            room = std::min(room, kMostBuffered - connection.bytes.size());
        }
        if (connection.ssl != nullptr) {
            ERR_clear_error();
            const int n = SSL_read(connection.ssl, buffer, static_cast<int>(room));
            if (n <= 0) {
                const int error = SSL_get_error(connection.ssl, n);
                // Anything else: the client said goodbye, or broke the session.
                if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE)
                    connection.peerDone = true;
                return;
            }
            if (connection.lingering)
                connection.dropped += static_cast<size_t>(n);
            else
                connection.bytes.append(buffer, static_cast<size_t>(n));
            if (connection.dropped > kLingerBytes)
                return;
            continue;
        }
        const ssize_t n = recv(connection.fd, buffer, room, 0);
        if (n == 0) {
            connection.peerDone = true;
            return;
        }
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                connection.peerDone = true;
            return;
        }
        if (connection.lingering) {
            connection.dropped += static_cast<size_t>(n);
            if (connection.dropped > kLingerBytes)
                return;
        } else {
            connection.bytes.append(buffer, static_cast<size_t>(n));
        }
    }
}

// Sends what the client now takes of a waiting answer; once it is all
// taken, the connection waits for its next request (already read, when it
// pipelines), or closes after its last answer.
void sendParked(ConnectionRoom& room, int fd, uint32_t events) {
    Connection& connection = *room.waiting.at(fd);
    if ((events & (EPOLLERR | EPOLLHUP)) != 0) {
        drop(room, fd);
        return;
    }
    while (connection.sentOut < connection.out.size()) {
        bool later = false;
        const ssize_t n = sendSome(connection, connection.out.data() + connection.sentOut,
                                   connection.out.size() - connection.sentOut, later);
        if (n > 0) {
            connection.sentOut += static_cast<size_t>(n);
            continue;
        }
        if (later)
            return;
        drop(room, fd);
        return;
    }
    unpark(room, connection);
    if (connection.closeAfterOut) {
        drop(room, fd);
        return;
    }
    epoll_event event{};
    event.events = watchedEvents(connection);
    event.data.fd = fd;
    if (epoll_ctl(room.epoll, EPOLL_CTL_MOD, fd, &event) != 0) {
        drop(room, fd);
        return;
    }
    connection.deadline = Clock::now() + kRequestTime;
    // What TLS read ahead of the last request, no event tells of.
    if (connection.ssl != nullptr && SSL_pending(connection.ssl) > 0)
        receive(connection);
    consider(room, fd);
}

// Takes a TLS handshake as far as the client lets it now. Plain HTTP on
// the port is told so in plain HTTP, and gets no page.
void shake(ConnectionRoom& room, int fd) {
    Connection& connection = *room.waiting.at(fd);
    ERR_clear_error();
    const int result = SSL_do_handshake(connection.ssl);
    if (result == 1) {
        connection.handshaking = false;
        if (!rewatch(room, fd))
            return;
        receive(connection);
        consider(room, fd);
        return;
    }
    const int error = SSL_get_error(connection.ssl, result);
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
        const bool writes = error == SSL_ERROR_WANT_WRITE;
        if (writes != connection.handshakeWrites) {
            connection.handshakeWrites = writes;
            rewatch(room, fd);
        }
        return;
    }
    if (ERR_GET_REASON(ERR_peek_error()) == SSL_R_HTTP_REQUEST) {
        SSL_free(connection.ssl);
        ERR_clear_error();
        connection.ssl = nullptr;
        connection.handshaking = false;
        refuseWith(room, connection, "400 Bad Request|this port speaks HTTPS only");
        if (!rewatch(room, fd))
            return;
        consider(room, fd);
        return;
    }
    drop(room, fd);
}

// The connection nearest its time-out, to make room.
void dropNearestTimeOut(ConnectionRoom& room) {
    int nearest = -1;
    Clock::time_point soonest = Clock::time_point::max();
    for (const auto& [fd, connection] : room.waiting) {
        if (connection->deadline < soonest) {
            soonest = connection->deadline;
            nearest = fd;
        }
    }
    if (nearest >= 0) {
        countRefusal(Refusal::TooManyOpen);
        drop(room, nearest);
    }
}

void admitArrivals(ConnectionRoom& room) {
    std::vector<Owned> arrivals;
    size_t open = 0;
    {
        const std::lock_guard<std::mutex> lock(room.mutex);
        arrivals.swap(room.arriving);
        open = room.open;
    }
    for (Owned& connection : arrivals) {
        for (; open > kMostConnections && !room.waiting.empty(); --open)
            dropNearestTimeOut(room);
        const int fd = connection->fd;
        epoll_event event{};
        event.events = watchedEvents(*connection);
        event.data.fd = fd;
        if (open > kMostConnections || epoll_ctl(room.epoll, EPOLL_CTL_ADD, fd, &event) != 0) {
            if (open > kMostConnections)
                countRefusal(Refusal::TooManyOpen);
            closeConnection(room, std::move(connection));
            --open;
            continue;
        }
        const bool answering = !connection->out.empty();
        if (!answering && connection->ssl != nullptr && SSL_pending(connection->ssl) > 0)
            receive(*connection);
        room.waiting.emplace(fd, std::move(connection));
        // Handed back with the next request already read (pipelined).
        if (!answering)
            consider(room, fd);
    }
}

void watch(ConnectionRoom& room) {
    epoll_event events[64];
    for (;;) {
        const int count = epoll_wait(room.epoll, events, 64, 100);
        if (count < 0 && errno != EINTR) {
            fail(room, systemFailure("epoll_wait"));
            break;
        }
        {
            const std::lock_guard<std::mutex> lock(room.mutex);
            if (room.stopping)
                break;
        }
        admitArrivals(room);
        for (int i = 0; i < count; ++i) {
            const int fd = events[i].data.fd;
            if (fd == room.wake) {
                uint64_t wakes = 0;
                // Nothing to read is a wake another turn already took.
                if (read(room.wake, &wakes, sizeof wakes) < 0 && errno != EAGAIN) {
                    fail(room, systemFailure("read from the eventfd"));
                    return;
                }
                continue;
            }
            const auto found = room.waiting.find(fd);
            if (found == room.waiting.end())
                continue;
            if (found->second->handshaking) {
                shake(room, fd);
                continue;
            }
            if (!found->second->out.empty()) {
                sendParked(room, fd, events[i].events);
                continue;
            }
            receive(*found->second);
            consider(room, fd);
        }
        const auto now = Clock::now();
        std::vector<int> late;
        for (const auto& [fd, connection] : room.waiting) {
            if (connection->deadline <= now)
                late.push_back(fd);
        }
        for (const int fd : late)
            drop(room, fd);
    }
}

void serveConnections(ConnectionRoom& room) {
    for (;;) {
        Owned connection;
        {
            std::unique_lock<std::mutex> lock(room.mutex);
            room.work.wait(lock, [&room] { return room.stopping || !room.ready.empty(); });
            if (room.stopping)
                return;
            connection = std::move(room.ready.front());
            room.ready.pop_front();
        }
        size_t length = 0;
        judgeRequest(connection->bytes, length);
        RequestStream stream(room, *connection,
                             std::string_view(connection->bytes).substr(0, length));
        const bool last = connection->peerDone || connection->answered + 1 >= kKeepAliveRequests;
        bool closed = false;
        const bool answered = room.server->answer(stream, last, closed);
        ++connection->answered;
        connection->bytes.erase(0, length);
        connection->closeAfterOut = !answered || closed || last;
        // Kept: for its next request, or for the room to send the rest of
        // this answer.
        bool keep = !stream.broken() && (!connection->closeAfterOut || !connection->out.empty());
        {
            const std::lock_guard<std::mutex> lock(room.mutex);
            keep = keep && !room.stopping;
            if (keep) {
                connection->deadline =
                    Clock::now() + (connection->out.empty() ? kRequestTime : kAnswerTime);
                room.arriving.push_back(std::move(connection));
            }
        }
        if (keep)
            wakeWatcher(room);
        else
            closeConnection(room, std::move(connection), stream.broken());
    }
}

} // namespace

RoomServer::RoomServer(std::string refusalHeaders) : room_(std::make_unique<ConnectionRoom>()) {
    room_->server = this;
    room_->refusalHeaders = std::move(refusalHeaders);
    new_task_queue = [] { return new AtOnce; };
    // What httplib says of kept connections in its Keep-Alive header.
    set_keep_alive_max_count(kKeepAliveRequests);
    set_keep_alive_timeout(std::chrono::duration_cast<std::chrono::seconds>(kRequestTime).count());
    set_payload_max_length(kBodyLimit);
}

RoomServer::~RoomServer() {
    closeRoom();
    SSL_CTX_free(room_->tls);
}

namespace {

// OpenSSL's reason for the latest failure, or `otherwise`.
std::string tlsReason(const char* otherwise) {
    const unsigned long error = ERR_peek_error();
    const char* reason = error != 0 ? ERR_reason_error_string(error) : nullptr;
    ERR_clear_error();
    return reason != nullptr ? reason : otherwise;
}

bool readable(const std::string& what, const std::string& path, std::string& failure) {
    FILE* file = fopen(path.c_str(), "rb");
    if (file == nullptr) {
        failure = "cannot read the " + what + " " + path + ": " + strerror(errno);
        return false;
    }
    fclose(file);
    return true;
}

// A key with a passphrase is refused, never asked for: serve runs unattended.
int noPassphrase(char*, int, int, void*) {
    return 0;
}

} // namespace

bool RoomServer::useTls(const std::string& certFile, const std::string& keyFile,
                        std::string& failure) {
    if (!readable("certificate", certFile, failure) || !readable("key", keyFile, failure))
        return false;
    SSL_CTX* tls = SSL_CTX_new(TLS_server_method());
    if (tls == nullptr) {
        failure = "TLS cannot start: " + tlsReason("no reason given");
        return false;
    }
    SSL_CTX_set_min_proto_version(tls, TLS1_2_VERSION);
    SSL_CTX_set_options(tls, SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE);
    SSL_CTX_set_mode(tls, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    SSL_CTX_set_default_passwd_cb(tls, noPassphrase);
    if (SSL_CTX_use_certificate_chain_file(tls, certFile.c_str()) != 1) {
        failure = "the certificate " + certFile +
                  " holds no certificate in PEM: " + tlsReason("unreadable");
    } else if (SSL_CTX_use_PrivateKey_file(tls, keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
        const bool mismatch = ERR_GET_REASON(ERR_peek_last_error()) == X509_R_KEY_VALUES_MISMATCH;
        failure = mismatch ? "the key " + keyFile + " is not the certificate " + certFile + "'s"
                           : "the key " + keyFile + " holds no private key in PEM without " +
                                 "a passphrase: " + tlsReason("unreadable");
        ERR_clear_error();
    } else if (SSL_CTX_check_private_key(tls) != 1) {
        failure = "the key " + keyFile + " is not the certificate " + certFile + "'s";
        ERR_clear_error();
    }
    if (!failure.empty()) {
        SSL_CTX_free(tls);
        return false;
    }
    SSL_CTX_free(room_->tls);
    room_->tls = tls;
    return true;
}

bool RoomServer::openRoom(std::string& failure) {
    ConnectionRoom& room = *room_;
    if (::listen(svr_sock_, kBacklog) != 0) {
        failure = systemFailure("listen");
        return false;
    }
    const int epoll = epoll_create1(EPOLL_CLOEXEC);
    if (epoll < 0) {
        failure = systemFailure("epoll_create1");
        return false;
    }
    const int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0) {
        failure = systemFailure("eventfd");
        close(epoll);
        return false;
    }
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = wake;
    if (epoll_ctl(epoll, EPOLL_CTL_ADD, wake, &event) != 0) {
        failure = systemFailure("epoll_ctl");
        close(wake);
        close(epoll);
        return false;
    }
    room.epoll = epoll;
    room.wake = wake;
    room.watcher = std::thread(watch, std::ref(room));
    for (int i = 0; i < kWorkers; ++i)
        room.workers.emplace_back(serveConnections, std::ref(room));
    return true;
}

void RoomServer::closeRoom() {
    ConnectionRoom& room = *room_;
    if (room.epoll < 0)
        return;
    {
        const std::lock_guard<std::mutex> lock(room.mutex);
        room.stopping = true;
        room.work.notify_all();
    }
    wakeWatcher(room);
    room.watcher.join();
    for (std::thread& worker : room.workers)
        worker.join();
    room.workers.clear();
    for (auto& [fd, connection] : room.waiting) {
        SSL_free(connection->ssl);
        close(fd);
    }
    for (Owned& connection : room.arriving) {
        SSL_free(connection->ssl);
        close(connection->fd);
    }
    for (Owned& connection : room.ready) {
        SSL_free(connection->ssl);
        close(connection->fd);
    }
    room.waiting.clear();
    room.arriving.clear();
    room.ready.clear();
    close(room.wake);
    close(room.epoll);
    room.epoll = -1;
}

std::string RoomServer::roomFailure() const {
    const std::lock_guard<std::mutex> lock(room_->mutex);
    return room_->failure;
}

bool RoomServer::answer(httplib::Stream& stream, bool last, bool& closed) {
    return process_request(stream, last, closed, [](httplib::Request&) {});
}

bool RoomServer::process_and_close_socket(socket_t sock) {
    ConnectionRoom& room = *room_;
    const int flags = fcntl(sock, F_GETFL);
    if (flags < 0 || fcntl(sock, F_SETFL, flags | O_NONBLOCK) != 0) {
        ::close(sock);
        return false;
    }
    // Where this fails the kernel sizes the buffer itself: only memory is at
    // stake, not the answer.
    const int sendBuffer = kSendBuffer;
    [[maybe_unused]] const bool limited =
        setsockopt(sock, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer) == 0;
    auto connection = std::make_unique<Connection>();
    connection->fd = sock;
    connection->deadline = Clock::now() + kRequestTime;
    if (room.tls != nullptr) {
        // The handshake is the room's: a client that never finishes it
        // waits there, as a silent one does, and goes at the same time-out.
        connection->ssl = SSL_new(room.tls);
        if (connection->ssl == nullptr || SSL_set_fd(connection->ssl, sock) != 1) {
            SSL_free(connection->ssl);
            ERR_clear_error();
            ::close(sock);
            return false;
        }
        SSL_set_accept_state(connection->ssl);
        connection->handshaking = true;
    }
    {
        const std::lock_guard<std::mutex> lock(room.mutex);
        if (room.stopping || room.epoll < 0) {
            SSL_free(connection->ssl);
            ::close(sock);
            return false;
        }
        ++room.open;
        room.arriving.push_back(std::move(connection));
    }
    wakeWatcher(room);
    return true;
}
