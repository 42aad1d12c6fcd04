// How close the request pipeline comes to the floor: one request at a time
// to a loopback server through a raw socket, through a plain libcurl multi
// loop and through the pipeline (send, then cvl_tick until the callback ran),
// the three interleaved round by round so that whatever else the machine
// does weighs on all of them alike. Latency idle and with two cores kept
// busy (as a game keeps them), the CPU each request costs, the wake-ups of
// the threads doing the work and the library's thread count.

#include <curl/curl.h>
#include <dirent.h>
#include <immintrin.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "command_line.h"
#include "corvelin/cvl_http.h"
#include "corvelin/cvl_lifecycle.h"
#include "loopback_requests.h"
#include "support/loopback_http_server.h"

namespace bench_floor {

using namespace corvelin;
using namespace bench_requests;
using namespace corvelin::http_comm;
using clock_type = std::chrono::steady_clock;

// Rounds that run before counting begins; the library threads' totals are snapshotted at the first
// measured round, so their costs cover only the measured rounds.
constexpr int warm_up_rounds = 200;
// Rounds 200 to 4199 are measured. The 2000 even ones give latency and the 2000 odd ones give the
// pipeline's host-side costs, which is why main divides those by measured_rounds / 2.
constexpr int measured_rounds = 4000;

// CPU time of the calling thread only, in nanoseconds.
double thread_cpu_ns() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e9 + static_cast<double>(now.tv_nsec);
}

// Voluntary context switches of the calling thread alone, the times it blocked and gave up its
// core; used as its wake-up count.
long own_voluntary_switches() {
    rusage usage{};
    ::getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_nvcsw;
}

// Ids of the process's threads, read from the entries of /proc/self/task with . and .. skipped;
// the set is empty if the directory cannot be opened. main compares two such sets taken around
// library start-up.
std::set<long> thread_ids() {
    std::set<long> ids;
    if (DIR* const dir = ::opendir("/proc/self/task")) {
        while (dirent const* entry = ::readdir(dir)) {
            if (entry->d_name[0] != '.') {
                ids.insert(std::strtol(entry->d_name, nullptr, 10));
            }
        }
        ::closedir(dir);
    }
    return ids;
}

// CPU and voluntary context switches of a set of threads, summed; threads
// that have ended no longer count.
struct thread_totals {
    double cpu_ns = 0;
    long voluntary_switches = 0;
};

// The first field of each thread's schedstat is its CPU time on the processor in nanoseconds. The
// switch count comes from the status line whose value starts right after its 24-character label. A
// thread whose files are gone adds nothing, which is how ended threads drop out.
thread_totals totals_of(std::set<long> const& ids) {
    thread_totals sum;
    for (long id : ids) {
        std::string const dir = "/proc/self/task/" + std::to_string(id);
        double cpu = 0;
        if (std::ifstream(dir + "/schedstat") >> cpu) {
            sum.cpu_ns += cpu;
        }
        std::ifstream status(dir + "/status");
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0) {
                sum.voluntary_switches += std::strtol(line.c_str() + 24, nullptr, 10);
            }
        }
    }
    return sum;
}

double micros_since(clock_type::time_point start) {
    return std::chrono::duration<double, std::micro>(clock_type::now() - start).count();
}

// --- raw socket: the same request bytes over one kept-alive connection ------

class raw_client {
public:
    raw_client(std::uint16_t port, std::string const& path) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int one = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            std::perror("raw connect");
            std::exit(1);
        }
        request_ = "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n";
        for (auto const& header : request_headers()) {
            request_ += header.name + ": " + header.value + "\r\n";
        }
        request_ += "Content-Length: " + std::to_string(json_body().size()) + "\r\n\r\n" + json_body();
    }
    ~raw_client() { ::close(fd_); }
    raw_client(raw_client const&) = delete;
    raw_client& operator=(raw_client const&) = delete;

    void exchange() {
        if (::send(fd_, request_.data(), request_.size(), MSG_NOSIGNAL) != static_cast<long>(request_.size())) {
            std::perror("raw send");
            std::exit(1);
        }
        buffer_.clear();
        std::size_t head_end = std::string::npos;
        std::size_t wanted = 0;
        for (;;) {
            char chunk[4096];
            long const got = ::recv(fd_, chunk, sizeof chunk, 0);
            if (got <= 0) {
                std::perror("raw recv");
                std::exit(1);
            }
            buffer_.append(chunk, static_cast<std::size_t>(got));
            // This runs only the first time the blank line ending the head is seen. The expected
            // total is the head, plus its four-byte terminator, plus the Content-Length value: a
            // head ending at 100 with a length of 22 gives 126 bytes.
            if (head_end == std::string::npos && (head_end = buffer_.find("\r\n\r\n")) != std::string::npos) {
                auto const length_at = buffer_.find("Content-Length: ");
                wanted = head_end + 4 + std::strtoul(buffer_.c_str() + length_at + 16, nullptr, 10);
            }
            // Keeps reading until that many bytes have arrived; a closed or failing socket ends
            // the program instead.
            if (head_end != std::string::npos && buffer_.size() >= wanted) {
                return;
            }
        }
    }

private:
    int fd_;
    std::string request_;
    std::string buffer_;
};

// --- plain libcurl: one multi handle driven on the calling thread ----------

class plain_client {
public:
    // The multi handle and the one transfer are created once and reused by every exchange, so
    // libcurl's connection cache on the multi handle can keep the connection open between
    // requests.
    explicit plain_client(std::string const& url) : multi_(curl_multi_init()), transfer_(url) {}
    ~plain_client() { curl_multi_cleanup(multi_); }
    plain_client(plain_client const&) = delete;
    plain_client& operator=(plain_client const&) = delete;

    // Adds the transfer, then on this thread performs and polls for up to 100 ms at a time until a
    // done message is read. Removing the handle afterwards lets the next exchange add it again.
    void exchange() {
        curl_multi_add_handle(multi_, transfer_.handle);
        for (bool done = false; !done;) {
            int running = 0;
            curl_multi_perform(multi_, &running);
            int remaining = 0;
            while (CURLMsg* message = curl_multi_info_read(multi_, &remaining)) {
                done = done || message->msg == CURLMSG_DONE;
            }
            if (!done) {
                curl_multi_poll(multi_, nullptr, 0, 100, nullptr);
            }
        }
        curl_multi_remove_handle(multi_, transfer_.handle);
    }

private:
    CURLM* multi_;
    plain_transfer transfer_;
};

// --- the three side by side -------------------------------------------------

struct samples {
    std::vector<double> latency_us;
    double caller_cpu_ns = 0;
    long caller_switches = 0;
};

// Sorts a copy and picks index size × which / 100: with 2000 latencies, p50 is element 1000 and
// p99 element 1980.
double percentile(std::vector<double> values, int which) {
    std::sort(values.begin(), values.end());
    return values[values.size() * static_cast<std::size_t>(which) / 100];
}

// Runs a callable as one measured exchange, counting the calling thread's
// CPU and voluntary context switches.
template <class Exchange>
void measure(samples& into, bool keep, bool keep_latency, Exchange&& exchange) {
    // Counters are read before the clock starts and after elapsed is taken, so their own cost
    // stays out of the latency. Outside measured rounds nothing is kept. keep_latency false
    // withholds only the latency; CPU and switches still add up.
    long const switches = own_voluntary_switches();
    double const cpu = thread_cpu_ns();
    auto const start = clock_type::now();
    exchange();
    double const elapsed = micros_since(start);
    if (keep) {
        if (keep_latency) {
            into.latency_us.push_back(elapsed);
        }
        into.caller_cpu_ns += thread_cpu_ns() - cpu;
        into.caller_switches += own_voluntary_switches() - switches;
    }
}

struct phase_result {
    samples raw;
    samples plain;
    samples pipeline;  // caller figures: the host's thread inside send and the tick that ran the callback
    // The library threads' CPU and voluntary switches over the measured rounds of the phase, as
    // the difference of two totals_of readings.
    thread_totals library;
};

// One request through the pipeline: send, then tick until the callback ran,
// with a short pause between empty ticks so they do not crowd the queue.
// With `costs`, also counts the host's part of the request (the send and the
// tick that ran the callback): clock reads inside the exchange then slow it,
// so such a round yields no latency.
double pipeline_exchange(std::string const& url, bool costs, samples& into) {
    bool done = false;
    auto const callback = [&done](http_response<void> const&) { done = true; };
    // Latency mode keeps only the wall time from send to callback. The 20 pause instructions after
    // a non-zero tick give a short spin-wait that does not give up the core.
    if (!costs) {
        auto const start = clock_type::now();
        sender::send(url, item{"bench", 1}, callback);
        while (!done) {
            if (cvl_tick() != 0) {
                for (int pause = 0; pause < 20; ++pause) {
                    _mm_pause();
                }
            }
        }
        return micros_since(start);
    }
    // In cost mode the send is always counted, but a tick only when it returns 0; non-zero ticks
    // count as empty and are left out. It returns 0, which run_phase never keeps, since it takes
    // latency only from even rounds.
    long switches = own_voluntary_switches();
    double cpu = thread_cpu_ns();
    sender::send(url, item{"bench", 1}, callback);
    into.caller_cpu_ns += thread_cpu_ns() - cpu;
    into.caller_switches += own_voluntary_switches() - switches;
    while (!done) {
        switches = own_voluntary_switches();
        cpu = thread_cpu_ns();
        if (cvl_tick() == 0) {
            into.caller_cpu_ns += thread_cpu_ns() - cpu;
            into.caller_switches += own_voluntary_switches() - switches;
        }
    }
    return 0;
}

// Rounds alternate: even ones give each client's latency, odd ones the
// pipeline's host-side costs; raw and plain costs are counted outside their
// exchanges in every round, the library's threads over the whole phase.
phase_result run_phase(raw_client& raw, plain_client& plain, std::string const& url,
                       std::set<long> const& library_threads) {
    phase_result result;
    // Within each round the three clients always go in the same order: raw, plain, then the
    // pipeline.
    for (int round = 0; round < warm_up_rounds + measured_rounds; ++round) {
        bool const measured = round >= warm_up_rounds;
        bool const latency_round = round % 2 == 0;
        // The library totals taken here are subtracted from the end-of-phase totals below, so
        // warm-up work does not count.
        if (round == warm_up_rounds) {
            result.library = totals_of(library_threads);
        }
        measure(result.raw, measured, latency_round, [&] { raw.exchange(); });
        measure(result.plain, measured, latency_round, [&] { plain.exchange(); });
        // Warm-up rounds still run the pipeline, in cost mode on odd rounds, but write into this
        // throwaway.
        samples ignored;
        double const elapsed = pipeline_exchange(url, !latency_round, measured ? result.pipeline : ignored);
        if (measured && latency_round) {
            result.pipeline.latency_us.push_back(elapsed);
        }
    }
    thread_totals const library_after = totals_of(library_threads);
    result.library.cpu_ns = library_after.cpu_ns - result.library.cpu_ns;
    result.library.voluntary_switches = library_after.voluntary_switches - result.library.voluntary_switches;
    return result;
}

// Two threads that keep a core each busy until stopped.
class busy_cores {
public:
    // The volatile sink keeps the compiler from dropping the loop. stop_ is checked every 10000
    // iterations with relaxed order, since the stop only needs to be seen eventually.
    busy_cores() {
        for (auto& thread : threads_) {
            thread = std::thread([this] {
                volatile unsigned long sink = 0;
                while (!stop_.load(std::memory_order_relaxed)) {
                    for (int i = 0; i < 10000; ++i) {
                        sink = sink * 2654435761u + static_cast<unsigned long>(i);
                    }
                }
            });
        }
    }
    // Stops and joins both threads, so leaving the scope in main ends the busy load before the
    // library shuts down.
    ~busy_cores() {
        stop_.store(true);
        for (auto& thread : threads_) {
            thread.join();
        }
    }
    busy_cores(busy_cores const&) = delete;
    busy_cores& operator=(busy_cores const&) = delete;

private:
    std::atomic<bool> stop_{false};
    std::thread threads_[2];
};

// The last column is the pipeline's figure over plain libcurl's: 30 us against 20 us prints 1.50x.
void print_row(char const* name, double raw, double plain, double pipeline, char const* unit) {
    std::printf("%-36s %9.1f %-3s %9.1f %-3s %9.1f %-3s %8.2fx\n", name, raw, unit, plain, unit, pipeline, unit,
                pipeline / plain);
}

constexpr char const usage[] =
    "usage: bench_floor [--help]\n"
    "One request at a time to a loopback server through a raw socket, plain\n"
    "libcurl and the request pipeline, taking turns: latency idle and with two\n"
    "cores kept busy, CPU and wake-ups per request, the library's thread count.\n"
    "Holds five targets; a line that misses one says MISSED and the program then\n"
    "exits 1.\n";

}  // namespace bench_floor

int main(int argc, char** argv) {
    if (int const status = bench_command_line::help_or_nothing(argc, argv, bench_floor::usage); status >= 0) {
        return status;
    }
    using namespace bench_floor;
    corvelin::test::loopback_http_server server;
    server.keep_requests(false);
    server.answer_by_default({201, {}, R"({"session_id":"bench"})"});
    std::string const path = "/items";
    std::string const url = server.base_url() + path;

    // Threads that exist before start-up, the loopback server's included, are excluded; those that
    // appear after cvl_initiate_base_modules count as the library's. Threads it starts later are
    // not tracked.
    std::set<long> const before_start = thread_ids();
    if (cvl_initiate_base_modules() != 0) {
        std::fprintf(stderr, "cvl_initiate_base_modules failed\n");
        return 1;
    }
    std::set<long> library_threads;
    for (long id : thread_ids()) {
        if (before_start.count(id) == 0) {
            library_threads.insert(id);
        }
    }

    // libcurl is initialised by the library already; the plain client shares it.
    raw_client raw(server.port(), path);
    plain_client plain(url);
    // Both phases reuse the same server and clients, so their connections are already warm when
    // the busy phase begins.
    phase_result const idle = run_phase(raw, plain, url, library_threads);
    phase_result busy;
    {
        busy_cores const busy_work;
        busy = run_phase(raw, plain, url, library_threads);
    }
    cvl_shutdown_base_modules();

    // CPU and wake-ups for raw, plain and the library's threads are counted in every measured
    // round, so they are divided by 4000; the host's side of the pipeline is counted only in cost
    // rounds, so it is divided by 2000.
    double const rounds = measured_rounds;
    double const cost_rounds = measured_rounds / 2;
    double const host_cpu_us = idle.pipeline.caller_cpu_ns / cost_rounds / 1000;
    double const plain_cpu_us = idle.plain.caller_cpu_ns / rounds / 1000;
    // Pipeline CPU per request is the library threads' share plus the host's: 25 us of library CPU
    // per round plus 5 us on the host gives 30 us.
    double const pipeline_cpu_us = idle.library.cpu_ns / rounds / 1000 + host_cpu_us;
    double const plain_wakeups = static_cast<double>(idle.plain.caller_switches) / rounds;
    // Pipeline wake-ups count only the library's threads; the host thread's own are printed
    // separately in the note below.
    double const pipeline_wakeups = static_cast<double>(idle.library.voluntary_switches) / rounds;

    std::printf("%-36s %13s %13s %13s %9s\n", "loopback POST 201, one at a time", "raw socket", "plain libcurl",
                "pipeline", "pipe/plain");
    print_row("latency p50, idle", percentile(idle.raw.latency_us, 50), percentile(idle.plain.latency_us, 50),
              percentile(idle.pipeline.latency_us, 50), "us");
    print_row("latency p99, idle", percentile(idle.raw.latency_us, 99), percentile(idle.plain.latency_us, 99),
              percentile(idle.pipeline.latency_us, 99), "us");
    print_row("latency p50, two cores busy", percentile(busy.raw.latency_us, 50),
              percentile(busy.plain.latency_us, 50), percentile(busy.pipeline.latency_us, 50), "us");
    print_row("latency p99, two cores busy", percentile(busy.raw.latency_us, 99),
              percentile(busy.plain.latency_us, 99), percentile(busy.pipeline.latency_us, 99), "us");
    print_row("CPU per request, idle", idle.raw.caller_cpu_ns / rounds / 1000, plain_cpu_us, pipeline_cpu_us, "us");
    print_row("wake-ups per request, idle", static_cast<double>(idle.raw.caller_switches) / rounds, plain_wakeups,
              pipeline_wakeups, "");
    std::printf("%-36s %13s %13s %9zu\n", "library threads after start-up", "", "", library_threads.size());
    std::printf("(pipeline CPU: the library's threads plus the host's thread inside send and the tick that ran the "
                "callback, %.1f us of it on the host's thread; wake-ups: voluntary context switches of the library's "
                "threads, %.2f per request on the host's thread; raw and plain: the calling thread)\n",
                host_cpu_us, static_cast<double>(idle.pipeline.caller_switches) / cost_rounds);
    // Each target holds when measured is at most at_most. Three compare the pipeline to plain
    // libcurl as ratios; the other two are absolute counts.
    struct target {
        char const* name;
        double measured;
        double at_most;
    };
    target const targets[] = {
        {"latency p50 idle, pipeline / plain", percentile(idle.pipeline.latency_us, 50) /
                                                   percentile(idle.plain.latency_us, 50), 2},
        {"CPU per request, pipeline / plain", pipeline_cpu_us / plain_cpu_us, 3},
        {"latency p99 two cores busy, pipeline / plain", percentile(busy.pipeline.latency_us, 99) /
                                                             percentile(busy.plain.latency_us, 99), 10},
        {"wake-ups per request", pipeline_wakeups, 2},
        {"library threads after start-up", static_cast<double>(library_threads.size()), 6},
    };
    bool all_met = true;
    for (target const& each : targets) {
        bool const met = each.measured <= each.at_most;
        all_met = all_met && met;
        std::printf("target: %-44s %8.2f <= %2.0f%s\n", each.name, each.measured, each.at_most, met ? "" : "  MISSED");
    }
    std::printf("(%d rounds per phase after %d to warm up, the three taking turns within each round; latency from "
                "every other round, the pipeline's host-side costs from the rounds in between)\n",
                measured_rounds, warm_up_rounds);
    // Exits 1 if any of the five targets was missed.
    return all_met ? 0 : 1;
}
