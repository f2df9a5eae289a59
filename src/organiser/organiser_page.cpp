// The organiser's page's HTTP side, on Debian's cpp-httplib: the page's own
// files, the teams as JSON (kept ready by organiser_snapshot) for the
// organiser's view and for the projector's, a team's story, the CSV, who may
// load what, and the rules every answer follows.
#include "organiser/organiser_page.h"

#include "organiser/organiser_metrics.h"
#include "organiser/organiser_snapshot.h"
#include "organiser/page_access.h"
#include "organiser/page_connections.h"
#include "organiser/page_files.h"
#include "organiser/tool_cli.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <pthread.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Only the page's own script and style, nothing inline, nothing from
// elsewhere, and no page may frame it.
const char* const kContentSecurityPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; "
    "img-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

// Over HTTPS a browser that has seen the page once never tries it in clear
// again for this long: a day, an event's length, so that a laptop that
// later serves in clear on the same name is not locked out for long.
const char* const kStrictTransport = "max-age=86400";

httplib::Headers defaultHeaders(bool tls) {
    httplib::Headers headers = {
        {"Content-Security-Policy", kContentSecurityPolicy},
        {"X-Content-Type-Options", "nosniff"},
        {"Referrer-Policy", "no-referrer"},
    };
    if (tls)
        headers.emplace("Strict-Transport-Security", kStrictTransport);
    return headers;
}

// The same, as header lines, for the answers the connection room gives itself.
std::string headerLines(bool tls) {
    std::string lines;
    for (const auto& [name, value] : defaultHeaders(tls))
        lines += name + ": " + value + "\r\n";
    return lines;
}

void plainAnswer(httplib::Response& response, int status, const std::string& text) {
    response.status = status;
    response.set_header("Cache-Control", "no-store");
    response.set_content(text, "text/plain; charset=utf-8");
}

// The paths the address with the token may lead to; anything else leads to
// the organiser's view, so the redirect never points elsewhere.
bool isPagePath(const std::string& path) {
    if (path == "/teams.json" || path == "/projector.json" || path == "/teams.csv")
        return true;
    for (size_t i = 0; i < PageFileCount; ++i) {
        if (path == PageFiles[i].path)
            return true;
    }
    return false;
}

// Off this machine: the address with the right token sets the cookie and
// leads to the same view without it; the projector's paths are anyone's;
// the rest needs the cookie. The token is never written anywhere.
httplib::Server::HandlerResponse checkToken(const httplib::Request& request,
                                            httplib::Response& response, const std::string& token,
                                            bool tls) {
    // A scraper keeps no cookie: the token in its address opens /metrics itself.
    if (request.path == "/metrics" && request.has_param("token") &&
        sameToken(request.get_param_value("token"), token))
        return httplib::Server::HandlerResponse::Unhandled;
    if (request.has_param("token")) {
        if (!sameToken(request.get_param_value("token"), token)) {
            plainAnswer(response, 403, "403: this is not the organiser's token\n");
            return httplib::Server::HandlerResponse::Handled;
        }
        std::string location = isPagePath(request.path) ? request.path : "/";
        if (location == "/" && request.has_param("projector"))
            location += "?projector";
        response.status = 303;
        response.set_header("Location", location);
        response.set_header("Cache-Control", "no-store");
        response.set_header("Set-Cookie", std::string(kTokenCookie) + "=" + token +
                                              "; Path=/; HttpOnly; SameSite=Strict" +
                                              (tls ? "; Secure" : ""));
        return httplib::Server::HandlerResponse::Handled;
    }
    if (isOpenPath(request.path) || (request.path == "/" && request.has_param("projector")))
        return httplib::Server::HandlerResponse::Unhandled;
    if (sameToken(cookieValue(request.get_header_value("Cookie"), kTokenCookie), token))
        return httplib::Server::HandlerResponse::Unhandled;
    plainAnswer(response, 403,
                "403: this view needs the organiser's token: open the address tovaquill-teams "
                "serve printed (the projector's view, /projector, needs none)\n");
    return httplib::Server::HandlerResponse::Handled;
}

void jsonAnswer(httplib::Response& response, int status, const std::string& json) {
    response.status = status;
    response.set_header("Cache-Control", "no-store");
    response.set_content(json, "application/json");
}

// On loopback only localhost names are answered; `tokenNeeded` everywhere
// but on loopback, and there too with --require-token.
void routes(httplib::Server& server, bool loopback, bool tokenNeeded, bool tls,
            const std::string& token) {
    // httplib's default also sets SO_REUSEPORT, which would let a second
    // server share a port in use instead of saying so.
    server.set_socket_options([](socket_t sock) {
        const int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    server.set_default_headers(defaultHeaders(tls));
    server.set_pre_routing_handler([=, &token](const httplib::Request& request,
                                               httplib::Response& response) {
        if (request.method != "GET" && request.method != "HEAD") {
            plainAnswer(response, 405, "only GET and HEAD\n");
            response.set_header("Allow", "GET, HEAD");
            return httplib::Server::HandlerResponse::Handled;
        }
        if (loopback && !isLoopbackHost(request.get_header_value("Host"))) {
            plainAnswer(response, 403, "this page answers to localhost only\n");
            return httplib::Server::HandlerResponse::Handled;
        }
        if (tokenNeeded &&
            checkToken(request, response, token, tls) == httplib::Server::HandlerResponse::Handled)
            return httplib::Server::HandlerResponse::Handled;
        // The projector's first address.
        if (request.path == "/" && request.has_param("projector")) {
            response.status = 303;
            response.set_header("Location", "/projector");
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
    for (size_t i = 0; i < PageFileCount; ++i) {
        const PageFile& file = PageFiles[i];
        server.Get(file.path, [&file](const httplib::Request&, httplib::Response& response) {
            response.set_content(reinterpret_cast<const char*>(file.bytes), file.size, file.type);
        });
    }
    server.Get("/teams.json", [](const httplib::Request&, httplib::Response& response) {
        const PageAnswer answer = pageAnswer(PageView::Organiser);
        jsonAnswer(response, answer.ok ? 200 : 503, *answer.json);
    });
    server.Get("/projector.json", [](const httplib::Request&, httplib::Response& response) {
        const PageAnswer answer = pageAnswer(PageView::Projector);
        jsonAnswer(response, answer.ok ? 200 : 503, *answer.json);
    });
    server.Get("/story.json", [](const httplib::Request& request, httplib::Response& response) {
        const StoryAnswer answer = storyAnswer(request.get_param_value("name"));
        jsonAnswer(response, answer.status, answer.json);
    });
    server.Get("/teams.csv", [](const httplib::Request&, httplib::Response& response) {
        const CsvAnswer answer = csvAnswer();
        if (!answer.ok) {
            plainAnswer(response, 503, *answer.text);
            return;
        }
        response.set_header("Cache-Control", "no-store");
        response.set_header("Content-Disposition", "attachment; filename=\"teams.csv\"");
        response.set_content(*answer.text, "text/csv; charset=utf-8");
    });
    server.Get("/metrics", [](const httplib::Request&, httplib::Response& response) {
        response.set_header("Cache-Control", "no-store");
        response.set_content(metricsAnswer(), kMetricsContentType);
    });
    server.set_logger([](const httplib::Request& request, const httplib::Response& response) {
        countRequest(request.path, response.status);
    });
    server.set_error_handler([](const httplib::Request&, httplib::Response& response) {
        if (response.body.empty())
            response.set_content(std::to_string(response.status) + "\n",
                                 "text/plain; charset=utf-8");
    });
}

// The address to open first, and the projector's, for each address the
// page can be opened at. A token serve made is printed, as there is no
// other way to learn it; a given one is not, as a service's output is kept
// in its journal.
void printAddresses(const std::vector<std::string>& hosts, int port, bool tokenNeeded, bool tls,
                    const PageToken& token) {
    for (const std::string& host : hosts) {
        const std::string base =
            std::string(tls ? "https://" : "http://") + host + ":" + std::to_string(port);
        if (!tokenNeeded)
            printf("%s/\n", base.c_str());
        else if (token.from[0] == '\0')
            printf("%s/?token=%s\nthe projector, for anyone: %s/projector\n", base.c_str(),
                   token.value.c_str(), base.c_str());
        else
            printf("%s/\nthe projector, for anyone: %s/projector\n", base.c_str(), base.c_str());
    }
    if (tokenNeeded && token.from[0] != '\0')
        printf("open the organiser's view with ?token= and the token of %s (not shown)\n",
               token.from);
    fflush(stdout);
}

} // namespace

int servePage(const PageStore& store, const std::string& bind, int port, PageToken token,
              const PageTls& tls) {
    // Said before listening: a store the page could never show stops it here.
    {
        TeamsView view;
        std::string failure;
        if (!readPageView(store, view, failure)) {
            fprintf(stderr, "%s: %s%s\n", kToolName, store.database ? "the teams database: " : "",
                    failure.c_str());
            return 1;
        }
    }
    const bool loopback = isLoopbackBind(bind);
    const bool tokenNeeded = !loopback || token.onLoopbackToo;
    const bool overTls = !tls.certFile.empty();
    if (tokenNeeded && token.value.empty() && !makeToken(token.value)) {
        fprintf(stderr, "%s: the system gives no random bits for the organiser's token: %s\n",
                kToolName, strerror(errno));
        return 1;
    }
    // Stop signals are taken by this thread alone, with sigwait; the server's
    // threads inherit the mask.
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stops, nullptr);
    signal(SIGPIPE, SIG_IGN);

    RoomServer server(headerLines(overTls));
    std::string failure;
    if (overTls && !server.useTls(tls.certFile, tls.keyFile, failure)) {
        fprintf(stderr, "%s: %s\n", kToolName, failure.c_str());
        return 1;
    }
    routes(server, loopback, tokenNeeded, overTls, token.value);
    const int asked = port;
    errno = 0;
    if (port == 0)
        port = server.bind_to_any_port(bind);
    else if (!server.bind_to_port(bind, port))
        port = -1;
    if (port <= 0) {
        const int error = errno;
        fprintf(stderr, "%s: cannot listen on %s port %d: %s\n", kToolName, bind.c_str(), asked,
                error != 0 ? strerror(error) : "the address or port cannot be had");
        return 1;
    }
    if (!server.openRoom(failure)) {
        fprintf(stderr, "%s: cannot take connections on %s port %d: %s\n", kToolName, bind.c_str(),
                port, failure.c_str());
        return 1;
    }
    if (!loopback && !overTls)
        fprintf(stderr,
                "%s: warning: off this machine the organiser's token crosses the network in "
                "clear; serve over HTTPS with --tls-cert FILE --tls-key FILE\n",
                kToolName);
    printAddresses(openingHosts(bind, server.listeningSocket()), port, tokenNeeded, overTls, token);
    startSnapshots(store);
    // The accept loop ends by itself only when the system fails it; it then
    // stops serve as a signal would, to say so.
    std::atomic<bool> stopping{false};
    std::atomic<bool> acceptEnded{false};
    std::thread listening([&server, &stopping, &acceptEnded] {
        server.listen_after_bind();
        if (!stopping) {
            acceptEnded = true;
            kill(getpid(), SIGTERM);
        }
    });
    int signal = 0;
    sigwait(&stops, &signal);
    stopping = true;
    // httplib's stop() does nothing until its accept loop has begun: a stop
    // signal that came first would leave the loop running for ever.
    while (!server.is_running() && !acceptEnded)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    server.stop();
    listening.join();
    server.closeRoom();
    stopSnapshots();
    failure = server.roomFailure();
    if (failure.empty() && acceptEnded)
        failure = "the accept loop ended";
    if (!failure.empty()) {
        fprintf(stderr, "%s: the page stopped taking connections: %s\n", kToolName,
                failure.c_str());
        return 1;
    }
    return 0;
}
