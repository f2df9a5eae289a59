#include "organiser/page_connections.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <set>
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
// For writing one answer, a CSV of every team included, to a slow reader.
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

struct Connection {
    int fd = -1;
    std::string bytes; // received and not yet answered
    Clock::time_point deadline;
    size_t answered = 0;
    bool peerDone = false;  // it will send nothing more
    bool lingering = false; // refused: reading and dropping until closed
    size_t dropped = 0;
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

// One request of a connection, read whole, as httplib reads it; the answer
// goes straight to the socket, bounded by a deadline.
class RequestStream : public httplib::Stream {
  public:
    RequestStream(int fd, std::string_view request, Clock::time_point deadline)
        : fd_(fd), request_(request), deadline_(deadline) {}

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
        while (sent < size && !broken_) {
            const ssize_t n = ::send(fd_, ptr + sent, size - sent, MSG_NOSIGNAL);
            if (n > 0) {
                sent += static_cast<size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now());
            pollfd writable{fd_, POLLOUT, 0};
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && left.count() > 0 &&
                poll(&writable, 1, static_cast<int>(left.count())) > 0)
                continue;
            broken_ = true; // a reader too slow for the deadline, or gone
        }
        return broken_ ? -1 : static_cast<ssize_t>(size);
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        address(getpeername, ip, port);
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        address(getsockname, ip, port);
    }
    socket_t socket() const override { return fd_; }

    bool broken() const { return broken_; }

  private:
    void address(int (*name)(int, sockaddr*, socklen_t*), std::string& ip, int& port) const {
        sockaddr_storage storage{};
        socklen_t size = sizeof storage;
        ip.clear();
        port = -1;
        if (name(fd_, reinterpret_cast<sockaddr*>(&storage), &size) != 0)
            return;
        char text[INET6_ADDRSTRLEN] = "";
        if (storage.ss_family == AF_INET) {
            const auto* v4 = reinterpret_cast<const sockaddr_in*>(&storage);
            inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
            port = ntohs(v4->sin_port);
        } else if (storage.ss_family == AF_INET6) {
            const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&storage);
            inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
            port = ntohs(v6->sin6_port);
        }
        ip = text;
    }

    int fd_;
    std::string_view request_;
    size_t read_ = 0;
    Clock::time_point deadline_;
    bool broken_ = false;
};

// httplib's accept loop hands each connection on through a task queue; here
// joining the room is all there is to do, at once.
struct AtOnce : httplib::TaskQueue {
    void enqueue(std::function<void()> fn) override { fn(); }
    void shutdown() override {}
};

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
    std::set<int> answering;     // held by workers, shut down to stop
    size_t open = 0;
    bool stopping = false;

    // The watcher's alone.
    std::unordered_map<int, Owned> waiting;

    std::thread watcher;
    std::vector<std::thread> workers;
};

namespace {

void wakeWatcher(ConnectionRoom& room) {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = write(room.wake, &one, sizeof one);
}

void closeConnection(ConnectionRoom& room, Owned connection) {
    close(connection->fd);
    const std::lock_guard<std::mutex> lock(room.mutex);
    --room.open;
}

void drop(ConnectionRoom& room, int fd) {
    const auto found = room.waiting.find(fd);
    if (found == room.waiting.end())
        return;
    epoll_ctl(room.epoll, EPOLL_CTL_DEL, fd, nullptr);
    Owned connection = std::move(found->second);
    room.waiting.erase(found);
    closeConnection(room, std::move(connection));
}

// Answers a refused request at once, then drops what follows for a moment.
void refuse(ConnectionRoom& room, Connection& connection, RequestVerdict verdict) {
    const std::string text = refusalText(refusalStatus(verdict));
    const size_t bar = text.find('|');
    const std::string body = text.substr(0, 3) + ": " + text.substr(bar + 1) + "\n";
    const std::string answer = "HTTP/1.1 " + text.substr(0, bar) +
                               "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
                               std::to_string(body.size()) + "\r\nConnection: close\r\n" +
                               room.refusalHeaders + "\r\n" + body;
    // A few hundred bytes on a fresh socket buffer: sent whole or not at all.
    [[maybe_unused]] const ssize_t n =
        send(connection.fd, answer.data(), answer.size(), MSG_NOSIGNAL);
    shutdown(connection.fd, SHUT_WR);
    connection.lingering = true;
    connection.bytes.clear();
    connection.bytes.shrink_to_fit();
    connection.deadline = Clock::now() + kLinger;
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
    epoll_ctl(room.epoll, EPOLL_CTL_DEL, fd, nullptr);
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
    if (nearest >= 0)
        drop(room, nearest);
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
        event.events = EPOLLIN | EPOLLRDHUP;
        event.data.fd = fd;
        if (open > kMostConnections || epoll_ctl(room.epoll, EPOLL_CTL_ADD, fd, &event) != 0) {
            closeConnection(room, std::move(connection));
            --open;
            continue;
        }
        room.waiting.emplace(fd, std::move(connection));
        // Handed back with the next request already read (pipelined).
        consider(room, fd);
    }
}

void watch(ConnectionRoom& room) {
    epoll_event events[64];
    for (;;) {
        const int count = epoll_wait(room.epoll, events, 64, 100);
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
                [[maybe_unused]] const ssize_t n = read(room.wake, &wakes, sizeof wakes);
                continue;
            }
            const auto found = room.waiting.find(fd);
            if (found == room.waiting.end())
                continue;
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
    for (auto& [fd, connection] : room.waiting) {
        close(fd);
        connection->fd = -1;
    }
    room.waiting.clear();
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
            room.answering.insert(connection->fd);
        }
        size_t length = 0;
        judgeRequest(connection->bytes, length);
        RequestStream stream(connection->fd, std::string_view(connection->bytes).substr(0, length),
                             Clock::now() + kAnswerTime);
        const bool last = connection->peerDone || connection->answered + 1 >= kKeepAliveRequests;
        bool closed = false;
        const bool answered = room.server->answer(stream, last, closed);
        ++connection->answered;
        connection->bytes.erase(0, length);
        bool keep = answered && !closed && !last && !stream.broken();
        {
            const std::lock_guard<std::mutex> lock(room.mutex);
            room.answering.erase(connection->fd);
            keep = keep && !room.stopping;
            if (keep) {
                connection->deadline = Clock::now() + kRequestTime;
                room.arriving.push_back(std::move(connection));
            }
        }
        if (keep)
            wakeWatcher(room);
        else
            closeConnection(room, std::move(connection));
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
}

void RoomServer::openRoom() {
    ::listen(svr_sock_, kBacklog);
    ConnectionRoom& room = *room_;
    room.epoll = epoll_create1(EPOLL_CLOEXEC);
    room.wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = room.wake;
    epoll_ctl(room.epoll, EPOLL_CTL_ADD, room.wake, &event);
    room.watcher = std::thread(watch, std::ref(room));
    for (int i = 0; i < kWorkers; ++i)
        room.workers.emplace_back(serveConnections, std::ref(room));
}

void RoomServer::closeRoom() {
    ConnectionRoom& room = *room_;
    if (room.epoll < 0)
        return;
    {
        const std::lock_guard<std::mutex> lock(room.mutex);
        room.stopping = true;
        // A worker writing to a slow reader stops at once.
        for (const int fd : room.answering)
            shutdown(fd, SHUT_RDWR);
        room.work.notify_all();
    }
    wakeWatcher(room);
    room.watcher.join();
    for (std::thread& worker : room.workers)
        worker.join();
    room.workers.clear();
    for (Owned& connection : room.arriving)
        close(connection->fd);
    for (Owned& connection : room.ready)
        close(connection->fd);
    room.arriving.clear();
    room.ready.clear();
    close(room.wake);
    close(room.epoll);
    room.epoll = -1;
}

bool RoomServer::answer(httplib::Stream& stream, bool last, bool& closed) {
    return process_request(stream, last, closed, [](httplib::Request&) {});
}

bool RoomServer::process_and_close_socket(socket_t sock) {
    ConnectionRoom& room = *room_;
    fcntl(sock, F_SETFL, fcntl(sock, F_GETFL) | O_NONBLOCK);
    auto connection = std::make_unique<Connection>();
    connection->fd = sock;
    connection->deadline = Clock::now() + kRequestTime;
    {
        const std::lock_guard<std::mutex> lock(room.mutex);
        if (room.stopping || room.epoll < 0) {
            ::close(sock);
            return false;
        }
        ++room.open;
        room.arriving.push_back(std::move(connection));
    }
    wakeWatcher(room);
    return true;
}
