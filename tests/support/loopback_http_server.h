#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <openssl/ssl.h>

namespace corvelin::test {

class tls_identity;

using header_lines = std::vector<std::pair<std::string, std::string>>;

// One request as it arrived: request line, header lines in arrival order with
// their names as sent, and the decoded body.
struct recorded_request {
    std::string method;
    std::string target;
    std::string version;
    header_lines headers;
    std::string body;
    // When the server had the whole request, before its answer went out:
    // what a client does after the answer comes later.
    std::chrono::steady_clock::time_point received_at;

    // Value of the first header of that name, compared without letter case.
    std::optional<std::string> header(std::string_view name) const;
    std::vector<std::string> header_names() const;
    // The names of the library's own request headers ("Content-Type",
    // "Authorization", "Accept", "X-Qv-Traceid") in arrival order, leaving
    // out those that libcurl adds.
    std::vector<std::string> library_header_order() const;
};

// Ways in which the server can misbehave instead of answering properly.
enum class peer_fault {
    none,
    reset_connection,     // reads the request, then closes with a TCP reset
    never_answer,         // reads the request and stays silent until stopped
    slow_body,            // sends the body one byte per slow_body_interval
    huge_content_length,  // announces an enormous length, sends the body, closes
    interim_continue,     // sends an unsolicited "100 Continue" before the answer
    reset_before_body,    // closes with a TCP reset once the request head is in, while
                          // the client may still be sending the body (queued or
                          // default answers only, not a responder's)
};

struct scripted_response {
    int status = 200;
    header_lines headers;
    std::string body;
    peer_fault fault = peer_fault::none;
    std::chrono::milliseconds slow_body_interval{100};
};

// An HTTP/1.1 server on 127.0.0.1 (HTTPS when given a TLS identity) that
// records every request and answers from a script: queued answers first, in
// order, then the responder when one is set, then the default answer.
class loopback_http_server {
public:
    explicit loopback_http_server(tls_identity const* tls = nullptr);
    ~loopback_http_server();

    loopback_http_server(loopback_http_server const&) = delete;
    loopback_http_server& operator=(loopback_http_server const&) = delete;

    std::uint16_t port() const noexcept { return port_; }
    // "http://127.0.0.1:<port>" or "https://localhost:<port>".
    std::string base_url() const;

    void answer_next(scripted_response response);
    void answer_by_default(scripted_response response);
    void answer_with(std::function<scripted_response(recorded_request const&)> responder);
    // Long runs can keep only the count, so the recording does not grow.
    void keep_requests(bool keep);

    std::vector<recorded_request> requests() const;
    std::size_t request_count() const;
    bool wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const;
    std::size_t connections_accepted() const noexcept { return connections_accepted_.load(); }

    // Closes every connection and joins every thread; idempotent.
    void stop();

private:
    struct connection_thread {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> finished;
    };

    void accept_loop();
    void serve_connection(int socket_fd, std::shared_ptr<std::atomic<bool>> finished);
    scripted_response pick_answer(recorded_request const& request);
    // Takes the next answer when it resets before the body.
    bool take_reset_before_body();
    void record(recorded_request request);
    bool wait_unless_stopping(std::chrono::milliseconds duration);
    void reap_finished_connections(bool all);

    SSL_CTX* tls_context_ = nullptr;
    int listen_fd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<std::size_t> connections_accepted_{0};

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::deque<scripted_response> queued_;
    scripted_response default_answer_;
    std::function<scripted_response(recorded_request const&)> responder_;
    bool keep_requests_ = true;
    std::vector<recorded_request> requests_;
    std::size_t request_count_ = 0;
    std::set<int> open_sockets_;

    std::mutex threads_mutex_;
    std::list<connection_thread> connections_;
    std::thread acceptor_;
};

// "[[[...]]]" nested the given number of times.
std::string deeply_nested_json(std::size_t depth);

}  // namespace corvelin::test
