// A hostile backend's deeply nested session answers: the process's peak
// resident memory before and while the pipeline takes one in, and what the
// nesting check costs on an ordinary answer.
//
// The peer runs in a child process, so that only the library's memory is
// counted.

#include <malloc.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "command_line.h"
#include "corvelin/cvl_http.h"
#include "http_comm/curl_http_worker.h"
#include "http_comm/http_request.h"
#include "http_comm/http_worker.h"
#include "http_comm/json_serializer.h"
#include "http_comm/request_sender.h"
#include "session/session_created_info.h"
#include "support/loopback_http_server.h"

namespace bench_nested_answer {

using namespace corvelin;
using namespace corvelin::http_comm;
using namespace std::chrono_literals;
using clock_type = std::chrono::steady_clock;
using quintavel::serializer_impl::rapidjson_details::deserialize_impl;
using quintavel::serializer_impl::rapidjson_details::max_nesting_depth;
using quintavel::serializer_impl::rapidjson_details::detail::nests_deeper_than;

// The most peak RSS may rise above the figure taken before an answer; any row over it prints
// MISSED and makes main return 1.
constexpr double allowed_rise_mib = 64;

// A session creation as the library sends it, decoded into the session answer.
struct create_session : topic<http_request<void, std::string>, http_response<types::session_created_info>> {
    // The peer answers every path with 201, so every answer, nested or not, reaches decoding.
    static constexpr unsigned int success_status = 201;
    static constexpr char const* topic_name = "bench create session";

    // Sets only method, URL and headers, then keeps `done` as the callback that the sender runs
    // with the decoded answer.
    void assemble(std::string const& url, std::function<void(http_response<types::session_created_info> const&)> done) {
        request.method = http_method{"POST"};
        request.url = url;
        request.headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer bench-key"}};
        callback = std::move(done);
    }
};

using sender = request_sender<http_comm_impl::curl, decltype(&create_session::assemble)>;

// Takes 2 * levels bytes, e.g. nested(3) is "[[[]]]", so nested(8000000) is 16,000,000 bytes and
// nested(1000000) is 2,000,000.
std::string nested(std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

// Built on the first call and kept for the process's life, so the returned reference stays valid
// in the child's server lambda and in main.
std::string const& ordinary_answer() {
    static std::string const answer =
        R"({"configurations":{"fps":30,"kps":4000,"total_seconds":30,"subtitle":"","enable_microprofile":false,)"
        R"("enable_crashreporter":true,"store_dxdiag":true,"store_crash_video":false,"enable_cpu_profiling":true,)"
        R"("enable_gpu_profiling":true,"enable_memory_profiling":true,"enable_battery_profiling":false,)"
        R"("hitch_reporter":{"enable_hitch_reporter":true,"hitch_min_fps":20,"hitch_min_duration_ms":150}},)"
        R"("game_symbols":[{"module_id":"game","relative_address":4096,"symbol_name":"frame"},)"
        R"({"module_id":"game","relative_address":8192,"symbol_name":"tick"}],)"
        R"("game_variables":[{"relative_address":12288,"size":4,"variable_name":"level"}],"pdb_age":1,)"
        R"("pdb_guid":"5c0ffee0-0000-4000-8000-000000000001","public_module":"game",)"
        R"("session_id":"7d1e2f30-1111-4222-8333-444455556666","user_id":"0a1b2c3d-4e5f-4a6b-8c7d-8e9fa0b1c2d3"})";
    return answer;
}

// The peer, in a child process: answers each path with its body.
pid_t start_peer(std::uint16_t& port) {
    // One-way pipe: the child writes the port it listens on, and the parent blocks reading it, so
    // it never sends before the peer listens.
    int ports[2];
    if (::pipe(ports) != 0) {
        return -1;
    }
    // A failed fork (-1) also takes the parent branch; with the only write end closed, read
    // returns 0, port becomes 0, and main reports the failure.
    pid_t const child = ::fork();
    if (child != 0) {
        ::close(ports[1]);
        // A short read means the child ended before writing; port 0 is what main treats as a peer
        // that did not start.
        if (::read(ports[0], &port, sizeof port) != static_cast<ssize_t>(sizeof port)) {
            port = 0;
        }
        ::close(ports[0]);
        return child;
    }
    ::close(ports[0]);
    // Built only in the child, so these 18 MB of bodies never count toward the parent's resident
    // memory.
    std::string const deep_16mb = nested(8000000);
    std::string const deep_2mb = nested(1000000);
    test::loopback_http_server server;
    server.keep_requests(false);
    server.answer_with([&](test::recorded_request const& request) {
        if (request.target == "/nested-16mb") {
            return test::scripted_response{201, {}, deep_16mb};
        }
        if (request.target == "/nested-2mb") {
            return test::scripted_response{201, {}, deep_2mb};
        }
        return test::scripted_response{201, {}, ordinary_answer()};
    });
    // Written only after the server exists, so the port the parent reads is already open.
    std::uint16_t const listening = server.port();
    (void)!::write(ports[1], &listening, sizeof listening);
    ::close(ports[1]);
    ::pause();  // until the parent ends it
    ::_exit(0);
}

// Reads a "Field:   20480 kB" line from /proc/self/status and returns MiB, here 20.0; a field not
// found yields 0.
double status_mib(char const* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    std::string const prefix = std::string(field) + ":";
    while (std::getline(status, line)) {
        // rfind at position 0 only matches at the start of the line, so "VmRSS:" cannot match
        // inside another field's line.
        if (line.rfind(prefix, 0) == 0) {
            return std::strtod(line.c_str() + prefix.size(), nullptr) / 1024;  // kB
        }
    }
    return 0;
}

// Starts counting the peak afresh from the current figure.
bool reset_peak() {
    // Writing fails where /proc/self/clear_refs is absent or not writable; the false result sends
    // take_answer to sampled VmRSS instead of VmHWM.
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return static_cast<bool>(clear);
}

// One answer's memory figures in MiB, its wall time in seconds, and the session_id decoded from
// it.
struct figures {
    double before_mib;
    double peak_mib;
    double seconds;
    std::string session_id;
};

// Returns the trimmed resident figure before the send and the peak while the answer is taken in;
// the peak is VmHWM when it could be reset, else the highest sampled VmRSS.
figures take_answer(std::string const& url) {
    ::malloc_trim(0);
    figures result{status_mib("VmRSS"), 0, 0, {}};
    bool const peak_resets = reset_peak();
    double sampled_peak = result.before_mib;
    bool done = false;
    auto const start = clock_type::now();
    // The callback writes through references to locals; the loop below does not return before it
    // runs, so they stay alive.
    sender::send(url, [&](http_response<types::session_created_info> const& answer) {
        result.session_id = answer.data.session_id;
        done = true;
    });
    while (!done) {
        // Samples VmRSS and sleeps 200 us only when cvl_tick returns nonzero; a zero return ticks
        // again at once.
        if (cvl_tick() != 0) {
            sampled_peak = std::max(sampled_peak, status_mib("VmRSS"));
            std::this_thread::sleep_for(200us);
        }
    }
    result.seconds = std::chrono::duration<double>(clock_type::now() - start).count();
    // Without a reset, VmHWM could still hold an earlier, higher peak, so the sampled maximum and
    // a last VmRSS reading stand in.
    result.peak_mib = peak_resets ? status_mib("VmHWM") : std::max(sampled_peak, status_mib("VmRSS"));
    return result;
}

// On this thread's processor clock, so that a busy machine does not count.
template <class F>
double nanoseconds_per_call(int calls, F const& call) {
    // Thread CPU time in nanoseconds, so time this thread spends off the processor is not counted.
    auto const cpu_now = [] {
        timespec now{};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return static_cast<double>(now.tv_sec) * 1e9 + static_cast<double>(now.tv_nsec);
    };
    double const start = cpu_now();
    for (int i = 0; i < calls; ++i) {
        call();
    }
    // Average processor time per call over the whole run.
    return (cpu_now() - start) / calls;
}

constexpr char const usage[] =
    "usage: bench_nested_answer [--help]\n"
    "A hostile backend's deeply nested session answers (2 MB and 16 MB): the\n"
    "process's peak resident memory while the pipeline takes one in, held to a\n"
    "rise of 64 MiB (a miss says MISSED and the program then exits 1), and what\n"
    "the nesting check costs on an ordinary answer.\n";

}  // namespace bench_nested_answer

// Order matters: the peer forks first, the worker starts, a warm-up round runs, then the three
// measured rows; the peer is ended only after the worker shuts down.
int main(int argc, char** argv) {
    if (int const status = bench_command_line::help_or_nothing(argc, argv, bench_nested_answer::usage); status >= 0) {
        return status;
    }
    using namespace bench_nested_answer;
    std::uint16_t port = 0;
    pid_t const peer = start_peer(port);
    if (peer < 0 || port == 0) {
        std::fprintf(stderr, "the peer did not start\n");
        return 1;
    }
    std::string const base = "http://127.0.0.1:" + std::to_string(port);
    if (startup_worker() != 0) {
        std::fprintf(stderr, "the HTTP worker did not start\n");
        return 1;
    }
    // Result dropped; it only warms connections and threads so the first measured row does not
    // carry that cost.
    take_answer(base + "/ordinary");  // warms connections and threads up

    std::printf("%-40s %12s %12s %12s %9s\n", "session answer (peer in a child process)", "RSS before", "peak RSS",
                "rise", "time");
    bool all_met = true;
    // Ordinary answer first, so its row sets a baseline before the nested ones.
    for (auto const& [name, path] : {std::pair<char const*, char const*>{"ordinary, 1 KB", "/ordinary"},
                                     {"2 MB nested 10^6 levels", "/nested-2mb"},
                                     {"16 MB nested 8*10^6 levels", "/nested-16mb"}}) {
        figures const taken = take_answer(base + path);
        double const rise = taken.peak_mib - taken.before_mib;
        bool const met = rise <= allowed_rise_mib;
        all_met = all_met && met;
        std::printf("%-40s %8.1f MiB %8.1f MiB %8.1f MiB %7.0f ms  %s\n", name, taken.before_mib, taken.peak_mib, rise,
                    taken.seconds * 1000, met ? "" : "MISSED: above the 64 MiB allowed");
    }
    shutdown_worker();
    ::kill(peer, SIGTERM);
    ::waitpid(peer, nullptr, 0);

    // Built only after the memory rows are printed, so its 16 MB stays out of every figure above.
    std::string const deep = nested(8000000);
    std::string const& ordinary = ordinary_answer();
    // 200,000 calls; ClobberMemory and DoNotOptimize keep the scan and its result from being
    // optimized away.
    double const scan_ordinary = nanoseconds_per_call(200000, [&] {
        benchmark::ClobberMemory();
        benchmark::DoNotOptimize(nests_deeper_than(ordinary.c_str(), max_nesting_depth));
    });
    double const decode_ordinary = nanoseconds_per_call(20000, [&] {
        benchmark::DoNotOptimize(deserialize_impl<types::session_created_info>::exec(ordinary));
    });
    // Only 5 calls, each on the 16 MB body; the average is printed in milliseconds below.
    double const refuse_deep = nanoseconds_per_call(5, [&] {
        benchmark::ClobberMemory();
        benchmark::DoNotOptimize(deserialize_impl<types::session_created_info>::exec(deep));
    });
    std::printf("nesting check on the ordinary %zu-byte answer: %.0f ns of its %.0f ns decode (processor time)\n",
                ordinary.size(), scan_ordinary, decode_ordinary);
    std::printf("16 MB answer nested 8*10^6 levels refused in %.3f ms\n", refuse_deep / 1e6);
    // Exit status 1 when any row's rise went over allowed_rise_mib.
    return all_met ? 0 : 1;
}
