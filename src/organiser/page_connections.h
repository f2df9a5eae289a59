// The organiser's page's connections. Every connection waits in one room,
// watched by epoll, until a whole request has come; only then does one of a
// few workers take it, answer it with httplib and hand it back for its next
// request. What the socket does not take of an answer at once waits in the
// room too, and the room sends it as the client reads. A silent or slow
// client, or one that never reads its answers, costs a file descriptor and
// at most one answer's bytes, never a thread, so hundreds of them, or two
// hundred pages polling over kept connections, cannot hold up anyone's
// answer; and a request line, a header or a body over its limit is refused
// as soon as it shows, never read whole.
// Over TLS the handshake happens in the room too, and so do TLS's reads and
// writes: a client that stalls it holds no worker either.
// Debian 12's cpp-httplib (0.11) reads a request line of any length and has
// no 431, so the room reads requests itself and httplib parses what it hands
// on.
#pragma once

#include <httplib.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

// A request line longer than this, its line end included (as httplib
// counts), is refused with 414.
constexpr size_t kRequestLineLimit = 8192;
// A header line longer than this, its line end included, or a head longer
// than kHeadLimit, with 431.
constexpr size_t kHeaderLineLimit = 8192;
constexpr size_t kHeadLimit = 16384;
// A body longer than this with 413: the page takes no body.
constexpr size_t kBodyLimit = 4096;

enum class RequestVerdict {
    Incomplete,     // more is to come
    Whole,          // a whole request: its head and its body
    LineTooLong,    // 414
    HeadTooLarge,   // 431
    BodyTooLarge,   // 413
    LengthRequired, // 411: a chunked body, whose length shows only at its end
    Bad,            // 400: a Content-Length that is no length
};

// What the bytes received so far on a connection make of its next request;
// `length` is the whole request's when Whole.
RequestVerdict judgeRequest(std::string_view bytes, size_t& length);

// The status a refused request is answered with: 414, 431, 413, 411 or 400.
int refusalStatus(RequestVerdict verdict);

struct ConnectionRoom;

// httplib's server with its connections in the room: httplib routes and
// answers each request, the room reads it whole first.
class RoomServer : public httplib::Server {
  public:
    // `refusalHeaders`: the header lines every answer carries ("Name: value\r\n"
    // each), for the room's own refusals.
    explicit RoomServer(std::string refusalHeaders);
    ~RoomServer() override;
    RoomServer(const RoomServer&) = delete;
    RoomServer& operator=(const RoomServer&) = delete;

    // Before the room opens: it speaks TLS only, with the certificate (PEM,
    // its chain after it) and its key in these files. False, with `failure`
    // ("the key page.key is not the certificate page.crt's"), when either
    // cannot be used.
    bool useTls(const std::string& certFile, const std::string& keyFile, std::string& failure);

    // After binding: a longer queue of connections waiting to be accepted
    // than httplib's build gives, then the room and its workers. False, with
    // `failure` ("epoll_create1: Too many open files"), when the system
    // refuses any of it; then no thread was started.
    bool openRoom(std::string& failure);
    // Once listen_after_bind has returned: every connection closed, every
    // worker joined.
    void closeRoom();

    // Why the room stopped by itself, after it raised SIGTERM to say so; ""
    // while it runs.
    std::string roomFailure() const;

    // The bound socket, to ask the system which addresses it takes.
    socket_t listeningSocket() const { return svr_sock_; }

    // For a worker: answers the one request `stream` holds whole; `last`
    // closes the connection after it. False, or `closed`, when the
    // connection is done.
    bool answer(httplib::Stream& stream, bool last, bool& closed);

  private:
    // Called by httplib's accept loop for each new connection: it only
    // joins the room.
    bool process_and_close_socket(socket_t sock) override;

    std::unique_ptr<ConnectionRoom> room_;
};
