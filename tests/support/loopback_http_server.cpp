/*
 * Runs a small HTTP/1.1 server on a loopback port. One acceptor thread polls the listening socket
 * and starts a thread per connection. Each connection thread reads every request head and body,
 * picks a scripted answer, records the request, then writes the answer or acts out a fault. The
 * script and the recording share mutex_ and the condition variable changed_, which wakes waiters
 * when a request is recorded or the server stops. stop() sets stopping_, shuts down open sockets,
 * joins the acceptor and then the connection threads, and only then closes the listening socket.
 */
#include "support/loopback_http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <stdexcept>

#include "support/tls_identity.h"

namespace corvelin::test {
namespace {

// Caps a request head at 1 << 20 = 1,048,576 bytes; a Content-Length body may be 64 times that, 64
// MiB.
constexpr std::size_t max_head_bytes = 1 << 20;

// Casting to unsigned char keeps tolower defined for bytes above 127; strings of different lengths
// fail before any byte is compared.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Only supplies the reason text of the status line; a status not listed, such as 429, still goes
// out with its number, followed by the word "Status".
char const* reason_phrase(int status) {
    switch (status) {
        case 100: return "Continue";
        case 200: return "OK";
        case 201: return "Created";
        case 204: return "No Content";
        case 400: return "Bad Request";
        case 404: return "Not Found";
        case 500: return "Internal Server Error";
        case 503: return "Service Unavailable";
        default: return "Status";
    }
}

// Plain or TLS byte stream over one accepted socket.
class stream {
public:
    // Without a TLS context the stream stays usable; with one, the handshake runs here and blocks,
    // and a failed handshake leaves usable() false, so the connection is dropped at once.
    stream(int fd, SSL_CTX* tls) : fd_(fd) {
        if (tls != nullptr) {
            ssl_ = SSL_new(tls);
            SSL_set_fd(ssl_, fd_);
            handshake_ok_ = SSL_accept(ssl_) == 1;
        }
    }
    // Frees only the TLS state; the socket itself is closed by serve_connection after this object
    // is gone.
    ~stream() {
        if (ssl_ != nullptr) {
            SSL_free(ssl_);
        }
    }
    stream(stream const&) = delete;
    stream& operator=(stream const&) = delete;

    bool usable() const { return handshake_ok_; }

    // Answers the byte count, or zero or less when the peer has closed or the read failed; callers
    // treat both alike.
    long read_some(char* buffer, std::size_t size) {
        if (ssl_ != nullptr) {
            return SSL_read(ssl_, buffer, static_cast<int>(size));
        }
        return ::recv(fd_, buffer, size, 0);
    }

    // Loops because one send or SSL_write may take only part of the data; MSG_NOSIGNAL keeps a
    // closed peer from raising SIGPIPE on the plain path.
    bool write_all(std::string_view data) {
        while (!data.empty()) {
            long written = ssl_ != nullptr ? SSL_write(ssl_, data.data(), static_cast<int>(data.size()))
                                           : ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
            if (written <= 0) {
                return false;
            }
            data.remove_prefix(static_cast<std::size_t>(written));
        }
        return true;
    }

private:
    int fd_;
    SSL* ssl_ = nullptr;
    // True by default so a plain connection counts as usable.
    bool handshake_ok_ = true;
};

// Reads until `buffer` holds at least `size` bytes.
bool fill(stream& io, std::string& buffer, std::size_t size) {
    // Reads in 16 KiB chunks, so the buffer can end up holding bytes past `size`; those belong to
    // the next request on the connection and stay in the buffer.
    char chunk[16384];
    while (buffer.size() < size) {
        long got = io.read_some(chunk, sizeof chunk);
        if (got <= 0) {
            return false;
        }
        buffer.append(chunk, static_cast<std::size_t>(got));
    }
    return true;
}

// Reads until `buffer` holds `marker`; answers its position.
std::optional<std::size_t> fill_until(stream& io, std::string& buffer, std::string_view marker) {
    char chunk[16384];
    for (;;) {
        // The marker is searched before reading, so bytes left from an earlier read are used
        // first; the answer is an offset from the start of the buffer.
        auto at = buffer.find(marker);
        if (at != std::string::npos) {
            return at;
        }
        // Gives up once more than max_head_bytes are buffered without the marker, so a peer cannot
        // grow the buffer without end.
        if (buffer.size() > max_head_bytes) {
            return std::nullopt;
        }
        long got = io.read_some(chunk, sizeof chunk);
        if (got <= 0) {
            return std::nullopt;
        }
        buffer.append(chunk, static_cast<std::size_t>(got));
    }
}

// Splits the request line at its first two spaces: for "GET /v1/x HTTP/1.1" they are at 3 and 9,
// giving method "GET", target "/v1/x" and version "HTTP/1.1".
bool parse_head(std::string_view head, recorded_request& request) {
    auto line_end = head.find("\r\n");
    std::string_view line = head.substr(0, line_end);
    auto first_space = line.find(' ');
    auto second_space = line.find(' ', first_space + 1);
    if (first_space == std::string_view::npos || second_space == std::string_view::npos) {
        return false;
    }
    request.method = std::string(line.substr(0, first_space));
    request.target = std::string(line.substr(first_space + 1, second_space - first_space - 1));
    request.version = std::string(line.substr(second_space + 1));
    while (line_end != std::string_view::npos) {
        std::size_t start = line_end + 2;
        line_end = head.find("\r\n", start);
        std::string_view header_line = head.substr(start, line_end == std::string_view::npos ? head.npos : line_end - start);
        if (header_line.empty()) {
            continue;
        }
        auto colon = header_line.find(':');
        if (colon == std::string_view::npos) {
            return false;
        }
        std::string_view value = header_line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') {
            value.remove_prefix(1);
        }
        // Names keep their case and order as sent, and repeated headers are all kept.
        request.headers.emplace_back(std::string(header_line.substr(0, colon)), std::string(value));
    }
    return true;
}

// Decodes chunked transfer coding: each size line is hex, so "1a" means 26 bytes, followed by
// those bytes and a CRLF that is dropped.
bool read_chunked_body(stream& io, std::string& buffer, std::string& body) {
    for (;;) {
        auto size_end = fill_until(io, buffer, "\r\n");
        if (!size_end) {
            return false;
        }
        std::size_t size = std::strtoul(buffer.substr(0, *size_end).c_str(), nullptr, 16);
        buffer.erase(0, *size_end + 2);
        // A zero size ends the body; the one line after it is consumed, so the buffer starts at
        // the next request.
        if (size == 0) {
            auto trailer_end = fill_until(io, buffer, "\r\n");
            if (!trailer_end) {
                return false;
            }
            buffer.erase(0, *trailer_end + 2);
            return true;
        }
        // The +2 also waits for the CRLF after the chunk data, so the erase below leaves the
        // buffer at the next size line.
        if (!fill(io, buffer, size + 2)) {
            return false;
        }
        body.append(buffer, 0, size);
        buffer.erase(0, size + 2);
    }
}

// Writes the status line and the scripted headers as given. It adds a Content-Length of
// `content_length` only when no scripted header already has that name, in any letter case.
std::string response_head(scripted_response const& answer, std::string const& content_length) {
    std::string head = "HTTP/1.1 " + std::to_string(answer.status) + " " + reason_phrase(answer.status) + "\r\n";
    bool has_length = false;
    for (auto const& [name, value] : answer.headers) {
        head += name + ": " + value + "\r\n";
        has_length = has_length || equals_ignoring_case(name, "Content-Length");
    }
    if (!has_length) {
        head += "Content-Length: " + content_length + "\r\n";
    }
    return head + "\r\n";
}

}  // namespace

// Answers the first match only, so a repeated header shows its first value.
std::optional<std::string> recorded_request::header(std::string_view name) const {
    for (auto const& [header_name, value] : headers) {
        if (equals_ignoring_case(header_name, name)) {
            return value;
        }
    }
    return std::nullopt;
}

std::vector<std::string> recorded_request::header_names() const {
    std::vector<std::string> names;
    for (auto const& header : headers) {
        names.push_back(header.first);
    }
    return names;
}

// Matches names exactly, letter case included, and adds one entry per matching header in arrival
// order.
std::vector<std::string> recorded_request::library_header_order() const {
    std::vector<std::string> names;
    for (auto const& header : headers) {
        for (char const* own : {"Content-Type", "Authorization", "Accept", "X-Qv-Traceid"}) {
            if (header.first == own) {
                names.push_back(header.first);
            }
        }
    }
    return names;
}

loopback_http_server::loopback_http_server(tls_identity const* tls) {
    // A peer that hangs up must end a write, not the test process.
    ::signal(SIGPIPE, SIG_IGN);
    // libcurl honours these when no proxy is set; loopback traffic must not
    // be sent elsewhere by whatever the machine's environment holds.
    for (char const* variable : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
        ::unsetenv(variable);
    }
    if (tls != nullptr) {
        tls_context_ = tls->make_server_context();
    }
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0) {
        throw std::runtime_error("loopback_http_server: socket");
    }
    int const yes = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free port, which getsockname reads back into port_. The
    // acceptor starts only after that, so port() and base_url() are ready when the constructor
    // returns.
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listen_fd_, 512) != 0 ||
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(listen_fd_);
        throw std::runtime_error("loopback_http_server: bind");
    }
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
}

loopback_http_server::~loopback_http_server() {
    // stop() runs first, so no connection thread can still be using the TLS context when it is
    // freed.
    stop();
    if (tls_context_ != nullptr) {
        SSL_CTX_free(tls_context_);
    }
}

std::string loopback_http_server::base_url() const {
    return (tls_context_ != nullptr ? "https://localhost:" : "http://127.0.0.1:") + std::to_string(port_);
}

// Each queued answer is used once, in the order given, ahead of the responder and the default.
void loopback_http_server::answer_next(scripted_response response) {
    std::lock_guard<std::mutex> lock(mutex_);
    queued_.push_back(std::move(response));
}

// Used only while the queue is empty and no responder is set.
void loopback_http_server::answer_by_default(scripted_response response) {
    std::lock_guard<std::mutex> lock(mutex_);
    default_answer_ = std::move(response);
}

// An empty function clears the responder, so the default answer applies again.
void loopback_http_server::answer_with(std::function<scripted_response(recorded_request const&)> responder) {
    std::lock_guard<std::mutex> lock(mutex_);
    responder_ = std::move(responder);
}

// Only decides whether requests are stored; request_count_ goes up either way.
void loopback_http_server::keep_requests(bool keep) {
    std::lock_guard<std::mutex> lock(mutex_);
    keep_requests_ = keep;
}

std::vector<recorded_request> loopback_http_server::requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

std::size_t loopback_http_server::request_count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return request_count_;
}

bool loopback_http_server::wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(mutex_);
    // Woken by record() on each request. The predicate looks only at the count, so a stop in the
    // meantime still waits out the timeout and answers false unless enough requests came.
    return changed_.wait_for(lock, timeout, [&] { return request_count_ >= count; });
}

void loopback_http_server::stop() {
    // exchange lets only the first call do the work, so the destructor may call stop() again after
    // a test did.
    if (stopping_.exchange(true)) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Shutting a socket down wakes a connection thread blocked reading it. The loop holds
        // mutex_, so no socket can be closed and its number reused while it runs.
        for (int fd : open_sockets_) {
            ::shutdown(fd, SHUT_RDWR);
        }
    }
    // Wakes threads parked in wait_unless_stopping by never_answer or slow_body.
    changed_.notify_all();
    // The acceptor is joined before the final reap, so no connection thread can be added after it.
    if (acceptor_.joinable()) {
        acceptor_.join();
    }
    // The listening socket is closed last, once no thread polls it any more.
    reap_finished_connections(true);
    ::close(listen_fd_);
}

void loopback_http_server::accept_loop() {
    while (!stopping_.load()) {
        // The 50 ms poll timeout bounds how long this loop takes to notice stopping_.
        pollfd waiting{listen_fd_, POLLIN, 0};
        if (::poll(&waiting, 1, 50) > 0) {
            int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                // Turns off Nagle's delay so small writes, such as slow_body's single bytes, go
                // out at once.
                int const yes = 1;
                ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    // Checked under mutex_, which stop() holds while shutting sockets down. A
                    // socket therefore either joins open_sockets_ before that loop and is shut
                    // down by it, or is closed here.
                    if (stopping_.load()) {
                        ::close(fd);
                        break;
                    }
                    open_sockets_.insert(fd);
                }
                connections_accepted_.fetch_add(1);
                // Shared between the thread and connections_: the thread sets it as its last act,
                // and the reaper joins only threads that have set it.
                auto finished = std::make_shared<std::atomic<bool>>(false);
                std::lock_guard<std::mutex> lock(threads_mutex_);
                connections_.push_back({std::thread([this, fd, finished] { serve_connection(fd, finished); }), finished});
            }
        }
        // Runs on every pass, so finished connection threads are joined while the server runs
        // instead of piling up until stop.
        reap_finished_connections(false);
    }
    // Connections accepted before the stop may still be blocked on a read.
    std::lock_guard<std::mutex> lock(mutex_);
    for (int fd : open_sockets_) {
        ::shutdown(fd, SHUT_RDWR);
    }
}

// Moves the chosen entries out under threads_mutex_ and joins them after releasing it, so a slow
// join never holds the lock. With `all`, every entry is taken whatever its flag.
void loopback_http_server::reap_finished_connections(bool all) {
    std::list<connection_thread> done;
    {
        std::lock_guard<std::mutex> lock(threads_mutex_);
        for (auto it = connections_.begin(); it != connections_.end();) {
            auto next = std::next(it);
            if (all || it->finished->load()) {
                done.splice(done.end(), connections_, it);
            }
            it = next;
        }
    }
    for (auto& connection : done) {
        connection.thread.join();
    }
}

// Answers true when the whole duration passed and false as soon as stop() has been called, so a
// loop around it keeps going only while the server runs.
bool loopback_http_server::wait_unless_stopping(std::chrono::milliseconds duration) {
    std::unique_lock<std::mutex> lock(mutex_);
    return !changed_.wait_for(lock, duration, [&] { return stopping_.load(); });
}

// Looks at the answer pick_answer would use, leaving out the responder. The queue's front is taken
// only when it carries reset_before_body; otherwise it is left for pick_answer. The default counts
// only when no responder is set, and it is never consumed.
bool loopback_http_server::take_reset_before_body() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!queued_.empty()) {
        if (queued_.front().fault != peer_fault::reset_before_body) {
            return false;
        }
        queued_.pop_front();
        return true;
    }
    return !responder_ && default_answer_.fault == peer_fault::reset_before_body;
}

// Calls the responder on a copy made under mutex_ but outside the lock, so a responder may itself
// call answer_next or other locking methods without deadlocking.
scripted_response loopback_http_server::pick_answer(recorded_request const& request) {
    std::function<scripted_response(recorded_request const&)> responder;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!queued_.empty()) {
            scripted_response answer = std::move(queued_.front());
            queued_.pop_front();
            return answer;
        }
        if (!responder_) {
            return default_answer_;
        }
        responder = responder_;
    }
    return responder(request);
}

void loopback_http_server::record(recorded_request request) {
    // Stamped after the body has been read and the answer chosen, before any of the answer is
    // written.
    request.received_at = std::chrono::steady_clock::now();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Counted under the lock before the notify, so a wait_for_requests woken by it sees the
        // new count.
        ++request_count_;
        if (keep_requests_) {
            requests_.push_back(std::move(request));
        }
    }
    changed_.notify_all();
}

// The inner block ends the stream, and any TLS state with it, before the socket is closed below.
void loopback_http_server::serve_connection(int socket_fd, std::shared_ptr<std::atomic<bool>> finished) {
    {
        stream io(socket_fd, tls_context_);
        std::string buffer;
        // One pass per request, so a kept-alive connection serves several requests in turn.
        while (io.usable() && !stopping_.load()) {
            auto head_end = fill_until(io, buffer, "\r\n\r\n");
            if (!head_end) {
                break;
            }
            recorded_request request;
            if (!parse_head(std::string_view(buffer).substr(0, *head_end), request)) {
                break;
            }
            // The +4 drops the blank line that ends the head, so the buffer starts at the body.
            buffer.erase(0, *head_end + 4);
            // Decided before the body is read, so the client may still be sending when the reset
            // comes; the request is recorded without its body.
            if (take_reset_before_body()) {
                record(std::move(request));
                // A linger of zero seconds makes the close below send a TCP reset instead of a
                // normal shutdown.
                linger abortive{1, 0};
                ::setsockopt(socket_fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
                break;
            }

            // A client that sent Expect: 100-continue gets the interim answer before its body is
            // read.
            if (auto expect = request.header("Expect"); expect && equals_ignoring_case(*expect, "100-continue")) {
                io.write_all("HTTP/1.1 100 Continue\r\n\r\n");
            }
            auto transfer_encoding = request.header("Transfer-Encoding");
            if (transfer_encoding && equals_ignoring_case(*transfer_encoding, "chunked")) {
                if (!read_chunked_body(io, buffer, request.body)) {
                    break;
                }
            } else if (auto length = request.header("Content-Length")) {
                // Reached only without chunked coding; a request with no Content-Length either
                // keeps an empty body. A length over 64 MiB ends the connection instead of being
                // read.
                std::size_t size = std::strtoul(length->c_str(), nullptr, 10);
                if (size > max_head_bytes * 64 || !fill(io, buffer, size)) {
                    break;
                }
                request.body = buffer.substr(0, size);
                buffer.erase(0, size);
            }
            // Read here because the request is moved into record() below.
            auto connection = request.header("Connection");
            bool const close_after = connection && equals_ignoring_case(*connection, "close");
            // The answer is chosen before recording, so a responder runs before wait_for_requests
            // can see this request.
            scripted_response answer = pick_answer(request);
            record(std::move(request));

            bool keep_going = true;
            switch (answer.fault) {
                // Sends nothing; the zero linger turns the close after the loop into a reset.
                case peer_fault::reset_connection: {
                    linger abortive{1, 0};
                    ::setsockopt(socket_fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
                    keep_going = false;
                    break;
                }
                // Parks until stop() is called, then closes without having answered.
                case peer_fault::never_answer:
                    while (wait_unless_stopping(std::chrono::milliseconds(100))) {
                    }
                    keep_going = false;
                    break;
                // Writes the head with the full length, then one byte per interval: a 5-byte body
                // at the default 100 ms takes about 500 ms, and a stop cuts it short.
                case peer_fault::slow_body:
                    keep_going = io.write_all(response_head(answer, std::to_string(answer.body.size())));
                    for (std::size_t i = 0; keep_going && i < answer.body.size(); ++i) {
                        keep_going = wait_unless_stopping(answer.slow_body_interval) &&
                                     io.write_all(std::string_view(answer.body).substr(i, 1));
                    }
                    break;
                // Announces a length far beyond the body, then closes after sending the body, so
                // the client sees the connection end early.
                case peer_fault::huge_content_length:
                    io.write_all(response_head(answer, "99999999999999") + answer.body);
                    keep_going = false;
                    break;
                // Reached when a responder answers with this fault; the connection then closes
                // normally without a reply.
                case peer_fault::reset_before_body:
                    keep_going = false;
                    break;
                // The unrequested 100 Continue and the real answer go out as two separate writes.
                case peer_fault::interim_continue:
                    keep_going = io.write_all("HTTP/1.1 100 Continue\r\n\r\n") &&
                                 io.write_all(response_head(answer, std::to_string(answer.body.size())) + answer.body);
                    break;
                case peer_fault::none:
                    keep_going = io.write_all(response_head(answer, std::to_string(answer.body.size())) + answer.body);
                    break;
            }
            // A client's "Connection: close" ends the loop after the answer, even when the write
            // succeeded.
            if (!keep_going || close_after) {
                break;
            }
        }
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Removed and closed under mutex_, so stop() cannot shut down this number after it has
        // been closed and handed to a new socket.
        open_sockets_.erase(socket_fd);
        ::close(socket_fd);
    }
    // Set last, after the socket is closed, so reaping joins only threads that are done with it.
    finished->store(true);
}

// A depth of 3 gives "[[[]]]".
std::string deeply_nested_json(std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

}  // namespace corvelin::test
