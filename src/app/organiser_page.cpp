// The organiser's page's HTTP side, on Debian's cpp-httplib: the page's own
// files, the teams as JSON (kept ready by organiser_snapshot) and CSV (read
// for each download), and the rules every answer follows.
#include "app/organiser_page.h"
#include "app/command_line.h"
#include "app/organiser_snapshot.h"
#include "app/page_files.h"

#include "tasks/team_report.h"
#include "teams/postgres_store.h"

#include <httplib.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <pthread.h>
#include <thread>

namespace {

// Only the page's own script and style, nothing inline, nothing from
// elsewhere, and no page may frame it.
const char* const kContentSecurityPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; "
    "img-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

void routes(httplib::Server& server, const PageStore& store, bool loopback) {
    // httplib's default also sets SO_REUSEPORT, which would let a second
    // server share a port in use instead of saying so.
    server.set_socket_options([](socket_t sock) {
        const int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    server.set_default_headers({
        {"Content-Security-Policy", kContentSecurityPolicy},
        {"X-Content-Type-Options", "nosniff"},
        {"Referrer-Policy", "no-referrer"},
    });
    server.set_pre_routing_handler(
        [loopback](const httplib::Request& request, httplib::Response& response) {
            if (request.method != "GET" && request.method != "HEAD") {
                response.status = 405;
                response.set_header("Allow", "GET, HEAD");
                response.set_content("only GET and HEAD\n", "text/plain; charset=utf-8");
                return httplib::Server::HandlerResponse::Handled;
            }
            if (loopback && !isLoopbackHost(request.get_header_value("Host"))) {
                response.status = 403;
                response.set_content("this page answers to localhost only\n",
                                     "text/plain; charset=utf-8");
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
    server.Get("/teams.json", [&store](const httplib::Request&, httplib::Response& response) {
        const PageAnswer answer = pageAnswer();
        response.status = answer.ok ? 200 : 503;
        response.set_header("Cache-Control", "no-store");
        response.set_content(answer.json, "application/json");
    });
    server.Get("/teams.csv", [&store](const httplib::Request&, httplib::Response& response) {
        // Every team, as --csv has them: the page's view holds only the first.
        TeamsView view;
        std::string failure;
        bool ok = false;
        if (store.database)
            ok = readTeamsFromDatabase(store.conninfo.c_str(), view.teams, failure);
        else
            ok = readPageView(store, view, failure);
        response.set_header("Cache-Control", "no-store");
        if (!ok) {
            response.status = 503;
            response.set_content("cannot read the teams: " + failure + "\n",
                                 "text/plain; charset=utf-8");
            return;
        }
        response.set_header("Content-Disposition", "attachment; filename=\"teams.csv\"");
        response.set_content(teamReportCsv(view.teams), "text/csv; charset=utf-8");
    });
    server.set_error_handler([](const httplib::Request&, httplib::Response& response) {
        if (response.body.empty())
            response.set_content(std::to_string(response.status) + "\n",
                                 "text/plain; charset=utf-8");
    });
}

std::string urlHost(const std::string& bind) {
    return bind.find(':') != std::string::npos ? "[" + bind + "]" : bind;
}

} // namespace

int servePage(const PageStore& store, const std::string& bind, int port) {
    // Said before listening: a store the page could never show stops it here.
    {
        TeamsView view;
        std::string failure;
        if (!readPageView(store, view, failure)) {
            fprintf(stderr, "%s: %s%s\n", kTeamsProgram,
                    store.database ? "the teams database: " : "", failure.c_str());
            return 1;
        }
    }
    // Stop signals are taken by this thread alone, with sigwait; the server's
    // threads inherit the mask.
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stops, nullptr);
    signal(SIGPIPE, SIG_IGN);

    httplib::Server server;
    routes(server, store, isLoopbackBind(bind));
    const int asked = port;
    errno = 0;
    if (port == 0)
        port = server.bind_to_any_port(bind);
    else if (!server.bind_to_port(bind, port))
        port = -1;
    if (port <= 0) {
        const int error = errno;
        fprintf(stderr, "%s: cannot listen on %s port %d: %s\n", kTeamsProgram, bind.c_str(), asked,
                error != 0 ? strerror(error) : "the address or port cannot be had");
        return 1;
    }
    printf("http://%s:%d/\n", urlHost(bind).c_str(), port);
    fflush(stdout);
    startSnapshots(store);
    std::thread listening([&server] { server.listen_after_bind(); });
    int signal = 0;
    sigwait(&stops, &signal);
    server.stop();
    listening.join();
    stopSnapshots();
    return 0;
}
