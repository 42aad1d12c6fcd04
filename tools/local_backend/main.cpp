// corvelin_local_backend [port]: serves the backend's endpoints on
// 127.0.0.1 until SIGINT or SIGTERM. Port 0 (the default) picks a free one.
// The first line printed is "listening on http://127.0.0.1:<port>".
#include <httplib.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "backend_routes.h"

namespace {

bool parse_port(char const* text, int& port) {
    char* end = nullptr;
    long const value = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || value < 0 || value > 65535) {
        return false;
    }
    port = static_cast<int>(value);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    int port = 0;
    if (argc > 2 || (argc == 2 && !parse_port(argv[1], port))) {
        std::fprintf(stderr, "usage: %s [port]   (0 or nothing picks a free port)\n", argv[0]);
        return 2;
    }

    // The signals are taken by sigwait below, never by a handler, so the
    // server is stopped from an ordinary thread.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    httplib::Server server;
    server.set_payload_max_length(64u << 20);
    local_backend::install_routes(server);
    local_backend::install_request_printer(server);

    if (port == 0) {
        port = server.bind_to_any_port("127.0.0.1");
    } else if (!server.bind_to_port("127.0.0.1", port)) {
        port = -1;
    }
    if (port <= 0) {
        std::fprintf(stderr, "could not listen on 127.0.0.1\n");
        return 1;
    }
    std::printf("listening on http://127.0.0.1:%d\n", port);
    std::fflush(stdout);

    std::thread listener([&server] { server.listen_after_bind(); });
    int received = 0;
    sigwait(&stop_signals, &received);
    server.stop();
    listener.join();
    return 0;
}
