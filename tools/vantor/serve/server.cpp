// server.cpp -- binding, limits, the page's files, and a clean stop
#include "serve/server.h"

#include "serve/api.h"
#include "serve/assets.h"

#include "export/catalogue_db.h"
#include "export/report.h"

#include <httplib.h>

#include <csignal>
#include <cstdio>
#include <iostream>
#include <pthread.h>
#include <thread>

namespace vserve {

namespace fs = std::filesystem;

namespace {

// Requests carry no body the server reads.
constexpr size_t MAX_PAYLOAD = 64 * 1024;

const char *type_of(const std::string &name) {
    auto ends = [&](const char *e) {
        const std::string s(e);
        return name.size() >= s.size() && name.compare(name.size() - s.size(), s.size(), s) == 0;
    };
    if (ends(".html")) return "text/html; charset=utf-8";
    if (ends(".js")) return "text/javascript; charset=utf-8";
    if (ends(".css")) return "text/css; charset=utf-8";
    if (ends(".png")) return "image/png";
    return "text/plain; charset=utf-8";
}

bool is_loopback(const std::string &host) { return host == "127.0.0.1" || host == "localhost" || host == "::1"; }

// The name a request's Host header gives, without its port.
std::string host_name(const std::string &header) {
    if (!header.empty() && header.front() == '[') return header.substr(0, header.find(']') + 1);
    return header.substr(0, header.find(':'));
}

// Listening on the loopback, the server answers requests addressed to the
// loopback only: a page elsewhere whose name was made to resolve to
// 127.0.0.1 (DNS rebinding) is not let in to read the folder.
bool loopback_request(const httplib::Request &req) {
    const std::string h = host_name(req.get_header_value("Host"));
    return h == "127.0.0.1" || h == "localhost" || h == "[::1]";
}

void add_page(httplib::Server &s) {
    s.Get(R"(/|/index\.html|/assets/([A-Za-z0-9._/-]+))", [](const httplib::Request &req, httplib::Response &res) {
        const std::string name = req.matches.size() > 1 && req.matches[1].matched ? req.matches[1].str() : "index.html";
        const asset *a = find_asset(name);
        if (!a) {
            res.status = 404;
            res.set_content("not found\n", "text/plain");
            return;
        }
        res.set_content(reinterpret_cast<const char *>(a->data), a->size, type_of(name));
        res.set_header("Cache-Control", "no-cache");
    });
}

}  // namespace

int serve(const server_options &o) {
    std::error_code ec;
    context c;
    c.root = fs::canonical(o.root, ec);
    if (ec || !fs::is_directory(c.root)) {
        vantor::report(o.root, "not a folder that can be served");
        return vantor::EXIT_FAILED;
    }
    c.u = o.u;
    if (!o.catalogue.empty()) {
        // A catalogue that cannot be listed is refused before the server
        // starts; one of another folder is only worth a warning (an archive
        // may be indexed where it was mounted before).
        vantor::catalogue_listing first;
        vread::status st = vantor::list_catalogue(o.catalogue, 1, first);
        if (!st.ok()) {
            vantor::report(o.catalogue, st);
            return vantor::EXIT_USAGE;
        }
        const fs::path indexed = first.root.empty() ? fs::path() : fs::weakly_canonical(first.root, ec);
        if (first.root.empty() || ec || indexed != c.root)
            std::cerr << "vantor serve: warning: " << o.catalogue << " catalogues "
                      << (first.root.empty() ? std::string("no folder yet") : first.root) << ", not " << c.root.string()
                      << "; its paths are taken below " << c.root.string() << "\n";
        c.catalogue = o.catalogue;
    }

    // SIGINT and SIGTERM go to one thread that stops the server; the
    // server's workers (started after this) inherit the blocked mask.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    httplib::Server s;
    s.set_payload_max_length(MAX_PAYLOAD);
    s.set_read_timeout(10, 0);
    s.set_write_timeout(30, 0);
    s.set_keep_alive_timeout(5);
    const bool loopback_only = is_loopback(o.host);
    s.set_pre_routing_handler([loopback_only](const httplib::Request &req, httplib::Response &res) {
        // Answers go uncompressed: on this machine's loopback, compressing
        // megabytes of JSON (brotli at its default quality) takes seconds
        // and saves nothing.  The request is the server's own object, handed
        // over as const; only this header of it is dropped.
        const_cast<httplib::Request &>(req).headers.erase("Accept-Encoding");
        if (loopback_only && !loopback_request(req)) {
            answer_error(res, 403, "forbidden", "this server answers requests to 127.0.0.1 or localhost only");
            return httplib::Server::HandlerResponse::Handled;
        }
        if (req.method != "GET" && req.method != "HEAD") {
            answer_error(res, 405, "method not allowed", "the viewer only reads");
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
    s.set_post_routing_handler([](const httplib::Request &, httplib::Response &res) {
        res.set_header("X-Content-Type-Options", "nosniff");
    });
    s.set_error_handler([](const httplib::Request &req, httplib::Response &res) {
        if (!res.body.empty()) return;
        if (req.path.rfind("/api/", 0) == 0)
            answer_error(res, res.status, "not found", "no such request");
        else
            res.set_content(std::to_string(res.status) + "\n", "text/plain");
    });
    // What a handler lets escape is answered too, never as a bare 500.
    s.set_exception_handler([](const httplib::Request &, httplib::Response &res, std::exception_ptr) {
        answer_error(res, 503, "failed", "the server could not answer this request");
    });
    add_api_routes(s, c);
    add_page(s);

    const int port = o.port == 0 ? s.bind_to_any_port(o.host) : (s.bind_to_port(o.host, o.port) ? o.port : -1);
    if (port < 0) {
        vantor::report(o.host + ":" + std::to_string(o.port), "cannot listen there (in use, or not an address of this machine)");
        return vantor::EXIT_FAILED;
    }
    if (!is_loopback(o.host))
        std::cerr << "vantor serve: warning: listening on " << o.host << ", not 127.0.0.1: whoever reaches this machine on port "
                  << port << " can read every file below " << c.root.string() << "\n";
    const std::string shown = o.host.find(':') != std::string::npos ? "[" + o.host + "]" : o.host;
    std::cout << "vantor serve: " << c.root.string() << " on http://" << shown << ":" << port << "/" << std::endl;

    std::thread stopper([&s, stop_signals] {
        int sig = 0;
        sigwait(&stop_signals, &sig);
        s.stop();
    });
    const bool ok = s.listen_after_bind();
    // Listening ended by itself: wake the stopper so it can be joined.
    pthread_kill(stopper.native_handle(), SIGTERM);
    stopper.join();
    std::cout << "vantor serve: stopped" << std::endl;
    return ok ? vantor::EXIT_OK : vantor::EXIT_FAILED;
}

}  // namespace vserve
