// A burst of 20,000 requests answered at once: resident memory and the
// process's CPU use while idle before it, while it runs and once every
// callback has run, side by side.

#include <malloc.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "command_line.h"
#include "corvelin/cvl_http.h"
#include "http_comm/http_worker.h"
#include "loopback_requests.h"
#include "support/loopback_http_server.h"

namespace bench_burst {

using namespace corvelin;
using namespace corvelin::http_comm;
using bench_requests::item;
using namespace std::chrono_literals;
using clock_type = std::chrono::steady_clock;

// Every request is sent before the first tick, so all 20,000 are outstanding together; burst's
// loop ends only once that many callbacks have counted.
constexpr int burst_requests = 20000;
// Length of each idle measurement; main also prints it, in seconds, under the table.
constexpr auto idle_stretch = 3s;

// One PUT of an item with a JSON body and a fresh trace id per request; success_status 204 matches
// the status main sets the loopback server to answer with by default.
struct update_item : topic<http_request<item, std::string>, http_response<void>> {
    static constexpr unsigned int success_status = 204;
    static constexpr char const* topic_name = "bench update item";

    void assemble(std::string const& url, item const& payload, std::function<void(http_response<void> const&)> done) {
        request.assemble_req(http_method{"PUT"}, url,
                             {{"Content-Type", "application/json"}, {"Authorization", "Bearer bench-key"},
                              {"X-Qv-Traceid", generate_trace_id()}},
                             {}, {}, payload);
        callback = std::move(done);
    }
};

using sender = request_sender<http_comm_impl::curl, decltype(&update_item::assemble)>;

// Reads the second field of /proc/self/statm, the resident pages, and scales it by the page size:
// 25,600 pages of 4096 bytes give 100.0 MiB. If the file cannot be read, both values stay 0 and so
// does the result.
double resident_mib() {
    long pages = 0;
    long resident = 0;
    std::ifstream("/proc/self/statm") >> pages >> resident;
    return static_cast<double>(resident * ::sysconf(_SC_PAGESIZE)) / (1 << 20);
}

// CPU time of the whole process with every thread summed, so the figures include the library's
// threads as well as this one.
double cpu_seconds() {
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// What the heap holds in use, all arenas together: unlike resident memory,
// it does not count freed pages the allocator keeps for later.
double heap_in_use_mib() {
    auto const info = ::mallinfo2();
    // uordblks is what is allocated from the arenas and hblkhd what sits in separately mapped
    // blocks; their sum is taken over 1 MiB.
    return static_cast<double>(info.uordblks + info.hblkhd) / (1 << 20);
}

struct figures {
    double resident_mib;
    double cpu_percent;  // of one core
    double heap_mib;
};

// The host only waits: what the library's threads cost on their own.
figures idle() {
    double const cpu_before = cpu_seconds();
    auto const start = clock_type::now();
    std::this_thread::sleep_for(idle_stretch);
    double const wall = std::chrono::duration<double>(clock_type::now() - start).count();
    // CPU share is taken over the measured wall time, not the nominal stretch: 0.06 s of CPU over
    // 3.0 s reads as 2.0%, and 150% means a core and a half.
    return {resident_mib(), 100.0 * (cpu_seconds() - cpu_before) / wall, heap_in_use_mib()};
}

// Sends every request at once, then ticks until every callback ran; the
// resident figure is the highest seen meanwhile.
figures burst(std::string const& url, double& seconds) {
    int finished = 0;
    auto const done = [&finished](http_response<void> const&) { ++finished; };
    double const cpu_before = cpu_seconds();
    auto const start = clock_type::now();
    double peak = resident_mib();
    double peak_heap = heap_in_use_mib();
    for (int i = 0; i < burst_requests; ++i) {
        sender::send(url, item{"burst", static_cast<std::uint32_t>(i)}, done);
    }
    // Sampling starts right after the last send. The deadline advances in fixed 50 ms steps, so a
    // late check samples on each pass until it is back on schedule.
    auto next_sample = clock_type::now();
    while (finished < burst_requests) {
        // A non-zero tick result is taken as nothing to do, so the loop yields 100 us instead of
        // spinning; a zero result loops straight back.
        if (cvl_tick() != 0) {
            std::this_thread::sleep_for(100us);
        }
        if (clock_type::now() >= next_sample) {
            peak = std::max(peak, resident_mib());
            peak_heap = std::max(peak_heap, heap_in_use_mib());
            next_sample += 50ms;
        }
    }
    seconds = std::chrono::duration<double>(clock_type::now() - start).count();
    // The peaks include one last reading after the final callback; CPU is divided by the burst's
    // own duration, which is also handed back through seconds.
    return {std::max(peak, resident_mib()), 100.0 * (cpu_seconds() - cpu_before) / seconds,
            std::max(peak_heap, heap_in_use_mib())};
}

constexpr char const usage[] =
    "usage: bench_burst [--help]\n"
    "A burst of 20,000 requests answered at once by a loopback server: resident\n"
    "memory, heap in use and the process's CPU use while idle before it, during\n"
    "it and once every callback has run. Prints figures; holds no target.\n";

}  // namespace bench_burst

int main(int argc, char** argv) {
    if (int const status = bench_command_line::help_or_nothing(argc, argv, bench_burst::usage); status >= 0) {
        return status;
    }
    using namespace bench_burst;
    corvelin::test::loopback_http_server server;
    server.keep_requests(false);
    server.answer_by_default({204, {}, ""});
    std::string const url = server.base_url() + "/items/1";

    if (startup_worker() != 0) {
        std::fprintf(stderr, "the HTTP worker did not start\n");
        return 1;
    }
    figures const before = idle();
    double seconds = 0;
    figures const during = burst(url, seconds);
    std::this_thread::sleep_for(500ms);
    figures const after = idle();
    ::malloc_trim(0);
    double const after_trim = resident_mib();
    shutdown_worker();

    std::printf("%-34s %12s %12s %12s\n", "burst of 20000 PUT 204, loopback", "before", "during", "after");
    std::printf("%-34s %9.1f MiB %9.1f MiB %9.1f MiB\n", "resident memory (peak during)", before.resident_mib,
                during.resident_mib, after.resident_mib);
    std::printf("%-34s %9.1f MiB %9.1f MiB %9.1f MiB\n", "heap in use (peak during)", before.heap_mib,
                during.heap_mib, after.heap_mib);
    std::printf("%-34s %11.1f%% %11.1f%% %11.1f%%\n", "CPU, % of one core", before.cpu_percent, during.cpu_percent,
                after.cpu_percent);
    std::printf("(burst took %.1f s; %.1f MiB resident after the burst once freed heap went back; idle figures over "
                "%lld s)\n",
                seconds, after_trim, static_cast<long long>(idle_stretch.count()));
    return 0;
}
