// The request pipeline over libcurl against a bare libcurl multi loop, side
// by side in one process and against the same loopback server: latency of a
// single request on an idle pipeline and sustained throughput.

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "command_line.h"
#include "corvelin/cvl_http.h"
#include "http_comm/http_worker.h"
#include "loopback_requests.h"
#include "support/loopback_http_server.h"

namespace bench_transport {

using namespace corvelin;
using namespace bench_requests;
using namespace corvelin::http_comm;
using clock_type = std::chrono::steady_clock;

// Each latency run does 100 more requests as warm-up, which are not recorded.
constexpr int latency_samples = 2000;
constexpr int throughput_requests = 20000;
// Both clients keep at most this many requests outstanding in the throughput runs.
constexpr int in_flight = 64;

struct latency {
    double p50_us;
    double p99_us;
};

// Sorts its own copy; with 2000 samples p50 is index 1000 and p99 is index 1980.
latency percentiles(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    return {samples[samples.size() / 2], samples[samples.size() * 99 / 100]};
}

double micros_since(clock_type::time_point start) {
    return std::chrono::duration<double, std::micro>(clock_type::now() - start).count();
}

// --- the pipeline: send, then cvl_tick until the callback ran --------------

latency pipeline_latency(std::string const& url) {
    std::vector<double> samples;
    for (int i = 0; i < latency_samples + 100; ++i) {
        bool done = false;
        auto const start = clock_type::now();
        // The callback sets `done`, and the loop below ticks until it does, so the captured
        // reference stays valid.
        sender::send(url, item{"bench", 1}, [&](http_response<void> const&) { done = true; });
        while (!done) {
            cvl_tick();
        }
        if (i >= 100) {
            samples.push_back(micros_since(start));
        }
    }
    // Runs after all callbacks have fired, before the throughput run starts.
    cvl_clear_pending_tasks();
    return percentiles(samples);
}

// Keeps the window full: it sends while fewer than 64 are outstanding, then ticks so callbacks run
// and free slots.
double pipeline_throughput(std::string const& url) {
    int sent = 0;
    int completed = 0;
    auto const done = [&](http_response<void> const&) { ++completed; };
    auto const start = clock_type::now();
    while (completed < throughput_requests) {
        while (sent < throughput_requests && sent - completed < in_flight) {
            sender::send(url, item{"bench", static_cast<std::uint32_t>(sent)}, done);
            ++sent;
        }
        cvl_tick();
    }
    double const seconds = micros_since(start) / 1e6;
    cvl_clear_pending_tasks();
    // Requests per second over the whole run, including the tail of the last 64.
    return throughput_requests / seconds;
}

// --- plain libcurl: the same requests through one multi handle -------------

// Drives the multi handle until `finished` transfers have completed; each
// completed transfer is re-added while `keep_going` says so.
int run_multi(CURLM* multi, int wanted, std::function<bool()> const& keep_going) {
    // Returns after `wanted` transfers finish; each finished handle is removed first and added
    // again if keep_going returns true, reusing the same easy handle.
    int finished = 0;
    while (finished < wanted) {
        int running = 0;
        curl_multi_perform(multi, &running);
        int remaining = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &remaining)) {
            if (message->msg == CURLMSG_DONE) {
                CURL* const handle = message->easy_handle;
                curl_multi_remove_handle(multi, handle);
                ++finished;
                if (keep_going()) {
                    curl_multi_add_handle(multi, handle);
                }
            }
        }
        if (finished < wanted) {
            // Waits up to 100 ms for socket activity, so the loop does not spin between perform
            // calls.
            curl_multi_poll(multi, nullptr, 0, 100, nullptr);
        }
    }
    return finished;
}

// One transfer reused for every sample; each iteration adds it and waits until it alone finishes.
latency plain_latency(std::string const& url) {
    CURLM* const multi = curl_multi_init();
    plain_transfer transfer(url);
    std::vector<double> samples;
    for (int i = 0; i < latency_samples + 100; ++i) {
        auto const start = clock_type::now();
        curl_multi_add_handle(multi, transfer.handle);
        run_multi(multi, 1, [] { return false; });
        if (i >= 100) {
            samples.push_back(micros_since(start));
        }
    }
    curl_multi_cleanup(multi);
    return percentiles(samples);
}

// All 64 handles start at once; keep_going re-adds them until 20,000 have been started (64 plus
// 19,936 re-adds), so exactly 20,000 finish.
double plain_throughput(std::string const& url) {
    CURLM* const multi = curl_multi_init();
    std::vector<std::unique_ptr<plain_transfer>> transfers;
    for (int i = 0; i < in_flight; ++i) {
        transfers.push_back(std::make_unique<plain_transfer>(url));
    }
    auto const start = clock_type::now();
    int started = 0;
    for (auto& transfer : transfers) {
        curl_multi_add_handle(multi, transfer->handle);
        ++started;
    }
    run_multi(multi, throughput_requests, [&] {
        if (started >= throughput_requests) {
            return false;
        }
        ++started;
        return true;
    });
    double const seconds = micros_since(start) / 1e6;
    // Every handle was already removed from the multi handle by run_multi, so freeing them before
    // curl_multi_cleanup leaves none attached.
    transfers.clear();
    curl_multi_cleanup(multi);
    return throughput_requests / seconds;
}

constexpr char const usage[] =
    "usage: bench_transport [--help]\n"
    "The request pipeline against a plain libcurl multi loop, on one loopback\n"
    "server: the latency of a single request and the throughput with 64 in\n"
    "flight. Prints figures; holds no target.\n";

}  // namespace bench_transport

int main(int argc, char** argv) {
    if (int const status = bench_command_line::help_or_nothing(argc, argv, bench_transport::usage); status >= 0) {
        return status;
    }
    using namespace bench_transport;
    // Every request gets 201 with the same small JSON body, for both clients.
    corvelin::test::loopback_http_server server;
    server.keep_requests(false);
    server.answer_by_default({201, {}, R"({"session_id":"bench"})"});
    std::string const url = server.base_url() + "/items";

    // The pipeline runs while the worker is up; the plain libcurl runs follow its shutdown, under
    // their own global init and cleanup.
    if (startup_worker() != 0) {
        std::fprintf(stderr, "the HTTP worker did not start\n");
        return 1;
    }
    latency const pipeline_idle = pipeline_latency(url);
    double const pipeline_rate = pipeline_throughput(url);
    shutdown_worker();

    curl_global_init(CURL_GLOBAL_ALL);
    latency const plain_idle = plain_latency(url);
    double const plain_rate = plain_throughput(url);
    curl_global_cleanup();

    // Latency ratios above 1 mean the pipeline is slower; the throughput column shows the
    // pipeline's rate as a percentage of plain libcurl's.
    std::printf("%-34s %14s %14s %10s\n", "loopback HTTP, POST 201", "pipeline", "plain libcurl", "ratio");
    std::printf("%-34s %11.1f us %11.1f us %9.2fx\n", "idle latency p50", pipeline_idle.p50_us, plain_idle.p50_us,
                pipeline_idle.p50_us / plain_idle.p50_us);
    std::printf("%-34s %11.1f us %11.1f us %9.2fx\n", "idle latency p99", pipeline_idle.p99_us, plain_idle.p99_us,
                pipeline_idle.p99_us / plain_idle.p99_us);
    std::printf("%-34s %10.0f r/s %10.0f r/s %9.0f%%\n", "throughput, 64 in flight", pipeline_rate, plain_rate,
                100.0 * pipeline_rate / plain_rate);
    std::printf("(%d latency samples, %d requests for throughput)\n", latency_samples, throughput_requests);
    return 0;
}
