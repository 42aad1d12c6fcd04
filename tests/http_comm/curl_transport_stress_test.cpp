#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <memory>

#include "curl_fixture.h"

namespace curl_test {
namespace {

using endpoint_test::item_created;
using endpoint_test::item_payload;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr std::size_t request_count = 2000;
constexpr int window_per_thread = 16;
#else
constexpr std::size_t request_count = 20000;
constexpr int window_per_thread = 16;
#endif
constexpr std::size_t sender_threads = 4;

// Resident memory after freed heap pages went back to the system, so that
// only memory still in use counts.
long resident_bytes() {
    ::malloc_trim(0);
    long pages = 0;
    long resident = 0;
    std::ifstream("/proc/self/statm") >> pages >> resident;
    return resident * ::sysconf(_SC_PAGESIZE);
}

// Sends `count` requests from four threads, each keeping at most a window of
// them unanswered, while this thread runs the callbacks through cvl_tick.
// Answers how many times each request's callback ran.
std::vector<int> send_from_four_threads(std::string const& base_url, std::size_t count) {
    auto calls = std::make_unique<std::atomic<int>[]>(count);
    std::atomic<int> outstanding[sender_threads] = {};
    std::atomic<std::size_t> refused{0};
    auto const deadline = std::chrono::steady_clock::now() + 180s;
    std::vector<std::thread> senders;
    for (std::size_t t = 0; t < sender_threads; ++t) {
        senders.emplace_back([&, t] {
            for (std::size_t i = t; i < count; i += sender_threads) {
                while (outstanding[t].load() >= window_per_thread && std::chrono::steady_clock::now() < deadline) {
                    std::this_thread::sleep_for(50us);
                }
                outstanding[t].fetch_add(1);
                auto const done = [&calls, &outstanding, i, t](http_response<item_created> const&) {
                    calls[i].fetch_add(1);
                    outstanding[t].fetch_sub(1);
                };
                if (create_sender::send(base_url, "ns", "key", item_payload{"n", static_cast<std::uint32_t>(i)},
                                        done) != 0) {
                    refused.fetch_add(1);
                }
            }
        });
    }
    std::size_t delivered = 0;
    while (delivered < count && std::chrono::steady_clock::now() < deadline) {
        if (cvl_tick() == 0) {
            ++delivered;
        } else {
            std::this_thread::sleep_for(20us);
        }
    }
    for (auto& sender : senders) {
        sender.join();
    }
    EXPECT_EQ(refused.load(), 0u);
    std::vector<int> result(count);
    for (std::size_t i = 0; i < count; ++i) {
        result[i] = calls[i].load();
    }
    return result;
}

TEST(curl_transport_stress, many_requests_from_four_threads_each_complete_exactly_once_without_growing_memory) {
    // One heap arena for every thread, so resident memory follows what is
    // allocated rather than how it happens to be spread over per-thread arenas.
    ::mallopt(M_ARENA_MAX, 1);
    corvelin::test::loopback_http_server server;
    ASSERT_EQ(startup_worker(), 0);
    server.keep_requests(false);
    server.answer_by_default({201, {}, R"({"session_id":"s","accepted":true})"});

    // The same traffic first, so pools, caches and connections are at their
    // working size: what is measured afterwards is what the requests left.
    send_from_four_threads(server.base_url(), request_count);
    ASSERT_EQ(cvl_clear_pending_tasks(), 0);
    long const before = resident_bytes();

    auto const calls = send_from_four_threads(server.base_url(), request_count);

    std::size_t wrong = 0;
    for (int count : calls) {
        wrong += count == 1 ? 0 : 1;
    }
    EXPECT_EQ(wrong, 0u) << "callbacks that did not run exactly once";
    EXPECT_EQ(cvl_tick(), 13);
    EXPECT_EQ(server.request_count(), 2 * request_count);
    // Finished requests wait in the pending pool for its slow release passes;
    // clearing it stands in for that wait.
    ASSERT_EQ(cvl_clear_pending_tasks(), 0);
    long const after = resident_bytes();
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // Sanitizers hold freed memory back on purpose; only a plain build can tell.
    EXPECT_LT(after - before, 10L << 20) << "before " << before << " after " << after;
#else
    (void)after;
    (void)before;
#endif
    EXPECT_EQ(shutdown_worker(), 0);
}

}  // namespace
}  // namespace curl_test
