#include <malloc.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>

#include "curl_fixture.h"
#include "http_comm/curl_task_solver.h"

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
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int burst_size = 2000;
constexpr int silent_burst_size = 1000;
#else
constexpr int burst_size = 20000;
constexpr int silent_burst_size = 3000;
#endif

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

using corvelin::test::peer_fault;
using corvelin::test::scripted_response;
using update_item = endpoint_test::update_item;
using update_sender = request_sender<curl_backend, decltype(&update_item::assemble)>;

std::chrono::nanoseconds process_cpu_time() {
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// CPU time the whole process uses over a stretch in which the host does
// nothing but wait.
std::chrono::milliseconds idle_cpu_over(std::chrono::milliseconds stretch) {
    auto const before = process_cpu_time();
    std::this_thread::sleep_for(stretch);
    return std::chrono::duration_cast<std::chrono::milliseconds>(process_cpu_time() - before);
}

// Sends `count` updates at once and runs their callbacks; answers how many ran.
int burst_of_updates(std::string const& base_url, int count) {
    int finished = 0;
    auto const done = [&finished](http_response<void> const&) { ++finished; };
    for (int i = 0; i < count; ++i) {
        EXPECT_EQ(update_sender::send(base_url, "id", item_payload{"burst", static_cast<std::uint32_t>(i)}, done), 0);
    }
    tick_until([&] { return finished == count; }, 120s);
    return finished;
}

// A burst answered at once leaves neither memory nor work behind: finished
// requests and their transport tasks are released as they finish, and the
// retry scheduler has nothing to walk afterwards.
TEST(curl_transport_stress, after_a_burst_memory_and_idle_cpu_return_to_their_levels) {
    ::mallopt(M_ARENA_MAX, 1);
    corvelin::test::loopback_http_server server;
    server.keep_requests(false);
    server.answer_by_default({204, {}, ""});
    ASSERT_EQ(startup_worker(), 0);
    ASSERT_EQ(burst_of_updates(server.base_url(), 200), 200);  // connections and caches at their working size
    std::this_thread::sleep_for(300ms);
    auto const idle_before = idle_cpu_over(2s);
    long const resident_before = resident_bytes();

    ASSERT_EQ(burst_of_updates(server.base_url(), burst_size), burst_size);
    std::this_thread::sleep_for(300ms);  // the last transport tasks are recycled off the host's thread
    long const resident_after = resident_bytes();
    auto const idle_after = idle_cpu_over(2s);

    EXPECT_LT(idle_after, idle_before + 40ms) << "idle CPU over 2 s went from " << idle_before.count() << " ms to "
                                              << idle_after.count() << " ms";
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    EXPECT_LT(resident_after - resident_before, 5L << 20)
        << "resident memory went from " << resident_before << " to " << resident_after;
#else
    (void)resident_after;
    (void)resident_before;
#endif
    EXPECT_EQ(shutdown_worker(), 0);
}

// Runs in a child with few file descriptors: a burst to a peer that never
// answers must wait for the capped connections rather than open one socket
// per request. Answers the child's exit code; failures go to stderr.
int burst_to_a_silent_peer_with_few_descriptors() {
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = 256;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
        std::fprintf(stderr, "cannot lower the descriptor limit\n");
        return 2;
    }
    corvelin::test::loopback_http_server server;
    server.keep_requests(false);
    scripted_response silent;
    silent.fault = peer_fault::never_answer;
    server.answer_by_default(silent);
    if (startup_worker() != 0) {
        std::fprintf(stderr, "no worker\n");
        return 2;
    }
    int finished = 0;
    auto const done = [&finished](http_response<void> const&) { ++finished; };
    for (int i = 0; i < silent_burst_size; ++i) {
        update_sender::send(server.base_url(), "id", item_payload{}, done);
    }
    tick_until([] { return false; }, 3s);
    int failures = 0;
    if (finished != 0) {
        std::fprintf(stderr, "%d requests failed at once instead of waiting for a connection\n", finished);
        ++failures;
    }
    std::FILE* const own_file = std::fopen("/proc/self/status", "r");
    if (own_file == nullptr) {
        std::fprintf(stderr, "the host cannot open a file any more\n");
        ++failures;
    } else {
        std::fclose(own_file);
    }
    if (server.connections_accepted() > static_cast<std::size_t>(http_comm_impl::curl_task_solver::max_connections)) {
        std::fprintf(stderr, "%zu connections were opened\n", server.connections_accepted());
        ++failures;
    }
    auto const stopping = std::chrono::steady_clock::now();
    shutdown_worker();
    if (std::chrono::steady_clock::now() - stopping > 10s) {
        std::fprintf(stderr, "shutdown took too long\n");
        ++failures;
    }
    return failures == 0 ? 0 : 1;
}

TEST(curl_transport_stress, a_burst_to_a_silent_peer_leaves_the_host_its_file_descriptors) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::_Exit(burst_to_a_silent_peer_with_few_descriptors()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace curl_test
