/*
 * Exercises the HTTP worker's start-up and shutdown. It checks that a second start reuses the
 * running singletons, that shutdown removes the callback queue, task pool, submitter and solver
 * along with the pending-request pool and retry scheduler, that a restart serves requests again,
 * and that objects from an earlier run refuse work. libcurl's global init and cleanup and three
 * handle functions are interposed in this executable. Each wrapper resolves the real symbol with
 * dlsym(RTLD_NEXT) and forwards to it, while the shared atomic flags let a test force
 * initialisation to fail and count handle calls made after global cleanup. The proxy tests use a
 * fixture that adds a loopback proxy and detect proxying by the Via header.
 */
#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "corvelin/cvl_lifecycle.h"
#include "curl_fixture.h"
#include "diagnostics/log_streamer.h"
#include "foundation/log.h"
#include "http_comm/callback_queue.h"
#include "http_comm/curl_task_pool.h"
#include "http_comm/curl_task_solver.h"
#include "http_comm/http_retry_scheduler.h"
#include "http_comm/pending_request_pool.h"
#include "support/log_capture.h"
#include "support/loopback_proxy.h"

namespace {

// When set, the curl_global_init wrapper returns CURLE_FAILED_INIT without touching the real
// library. Tests set it around a single start-up call and clear it straight after, so later
// start-ups in the same process initialise normally.
std::atomic<bool> fail_global_init{false};
// Raised by the cleanup wrapper and cleared by each successful init, so it is true only between a
// global cleanup and the next successful initialisation.
std::atomic<bool> libcurl_cleaned_up{false};
// Counts handle calls that arrive while libcurl_cleaned_up is true. The driver-thread shutdown
// test expects it to stay at zero, and nothing in this file resets it.
std::atomic<int> calls_after_cleanup{0};

template <class Function>
Function real(char const* name) {
    // RTLD_NEXT searches only the objects loaded after this one, so the lookup skips the wrappers
    // defined here and finds libcurl's own function.
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

// Called at the top of each handle wrapper, before forwarding, so the count records where the call
// falls relative to global cleanup.
void count_if_cleaned_up() {
    if (libcurl_cleaned_up.load()) {
        ++calls_after_cleanup;
    }
}

}  // namespace

// Stand in for libcurl's global initialisation and cleanup in this test
// program, so a failure can be provoked and calls made after the cleanup
// (on the handles that outlive transfers) counted; otherwise they hand over
// to the real ones.
extern "C" CURLcode curl_global_init(long flags) {
    // A forced failure returns before the real init runs, so libcurl stays uninitialised and
    // libcurl_cleaned_up keeps whatever value it had.
    if (fail_global_init.load()) {
        return CURLE_FAILED_INIT;
    }
    // The function-local static resolves the real symbol once, on first use, and C++ makes that
    // initialisation thread-safe.
    static auto const init = real<CURLcode (*)(long)>("curl_global_init");
    CURLcode const result = init(flags);
    // Only a successful init clears the flag, so a failed real init leaves an earlier cleanup
    // still counted as in force.
    if (result == CURLE_OK) {
        libcurl_cleaned_up = false;
    }
    return result;
}

extern "C" void curl_global_cleanup() {
    static auto const cleanup = real<void (*)()>("curl_global_cleanup");
    cleanup();
    // The flag is raised only after the real cleanup returns, so handle calls made during the
    // cleanup itself are not counted.
    libcurl_cleaned_up = true;
}

extern "C" void curl_easy_cleanup(CURL* handle) {
    count_if_cleaned_up();
    static auto const cleanup = real<void (*)(CURL*)>("curl_easy_cleanup");
    cleanup(handle);
}

extern "C" void curl_easy_reset(CURL* handle) {
    count_if_cleaned_up();
    static auto const reset = real<void (*)(CURL*)>("curl_easy_reset");
    reset(handle);
}

extern "C" CURLMcode curl_multi_cleanup(CURLM* multi) {
    count_if_cleaned_up();
    static auto const cleanup = real<CURLMcode (*)(CURLM*)>("curl_multi_cleanup");
    return cleanup(multi);
}

namespace curl_test {
namespace {

using corvelin::test::loopback_proxy;
using endpoint_test::item_created;
using endpoint_test::item_payload;

// Covers only the four back-end singletons. The pending-request pool and retry scheduler are
// checked separately because, after a failed initialisation, they exist without the back end.
bool back_end_exists() {
    return singleton<callback_queue>::get() && singleton<http_comm_impl::curl_task_pool>::get() &&
           singleton<http_comm_impl::curl_task_submitter>::get() && singleton<http_comm_impl::curl_task_solver>::get();
}

// Requires every one of the four to be gone, which is stricter than !back_end_exists(): that would
// also accept a partial teardown.
bool back_end_gone() {
    return !singleton<callback_queue>::get() && !singleton<http_comm_impl::curl_task_pool>::get() &&
           !singleton<http_comm_impl::curl_task_submitter>::get() && !singleton<http_comm_impl::curl_task_solver>::get();
}

TEST(http_worker, starts_twice_without_remaking_anything_and_stops_once) {
    corvelin::test::log_capture logs(CVL_LOG_VERBOSE);
    ASSERT_EQ(startup_worker(), 0);
    auto const messages = logs.messages();
    // Gives the index of the first matching message, or messages.size() when it is absent. A
    // missing message therefore sorts after every logged one, which is how the third expectation
    // proves "http worker spawned and run" was logged at all.
    auto const position = [&messages](char const* message) {
        return std::find(messages.begin(), messages.end(), message) - messages.begin();
    };
    EXPECT_LT(position("spawning http worker"), position("spawning curl_task_solver"));
    EXPECT_LT(position("curl_task_solver spawned"), position("http worker spawned and run"));
    EXPECT_LT(position("http worker spawned and run"), static_cast<std::ptrdiff_t>(messages.size()));
    {
        auto const pool = singleton<pending_request_pool>::get();
        auto const solver = singleton<http_comm_impl::curl_task_solver>::get();
        // The pool and solver are compared by pointer, so a second start-up while running must
        // keep the very same objects rather than remake them.
        ASSERT_EQ(startup_worker(), 0);
        EXPECT_EQ(singleton<pending_request_pool>::get(), pool);
        EXPECT_EQ(singleton<http_comm_impl::curl_task_solver>::get(), solver);
        EXPECT_TRUE(back_end_exists());
        EXPECT_TRUE(singleton<http_retry_scheduler>::get());
    }

    // Cleared so that the next expectation sees only shutdown's messages, and in their exact
    // order.
    logs.clear();
    EXPECT_EQ(shutdown_worker(), 0);
    EXPECT_TRUE(back_end_gone());
    EXPECT_FALSE(singleton<pending_request_pool>::get());
    EXPECT_FALSE(singleton<http_retry_scheduler>::get());
    EXPECT_EQ(logs.messages(),
              (std::vector<std::string>{"shutting down http worker", "Shutting down curl_task_solver",
                                        "curl_task_solver shutdown success", "http worker shutdown success"}));
    // A second shutdown with nothing running still reports success.
    EXPECT_EQ(shutdown_worker(), 0);
}

TEST(http_worker, shutdown_without_start_up_finds_nothing_to_do) {
    EXPECT_EQ(shutdown_worker(), 0);
    // Ticking with no worker returns 9, the same code the failed-initialisation test expects when
    // the back end is missing.
    EXPECT_EQ(cvl_tick(), 9);
}

TEST(http_worker, a_restart_serves_requests_again) {
    corvelin::test::loopback_http_server server;
    server.answer_by_default({201, {}, "{}"});
    // Two rounds put the second start-up after a full shutdown in the same process, and
    // SCOPED_TRACE tags any failure with its round.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(startup_worker(), 0);
        captured<item_created> created;
        ASSERT_EQ(create_sender::send(server.base_url(), "ns", "key", item_payload{}, created.callback()), 0);
        ASSERT_TRUE(tick_until([&] { return created.arrived(); }));
        EXPECT_EQ(created.response->status, 201u);
        EXPECT_EQ(shutdown_worker(), 0);
    }
}

// A send held up on another thread while the host shuts the worker down and
// starts it again: whichever part of the old run it holds by then, it is
// refused, nothing of it reaches the new run, and the new run is unharmed.
TEST(http_worker, a_send_overtaken_by_shutdown_and_a_restart_is_refused_and_reaches_nothing) {
    corvelin::test::loopback_http_server server;
    server.answer_by_default({201, {}, "{}"});
    std::string const url = server.base_url() + "/late";
    ASSERT_EQ(startup_worker(), 0);
    // A null object is registered only to obtain an identifier belonging to the first run. The
    // submitter and solver of that run are held here so they can still be called after it ends.
    std::uint64_t const old_request = singleton<pending_request_pool>::get()->register_object(nullptr);
    auto const old_submitter = singleton<http_comm_impl::curl_task_submitter>::get();
    auto const old_driver = singleton<http_comm_impl::curl_task_solver>::get();
    ASSERT_EQ(shutdown_worker(), 0);
    ASSERT_EQ(startup_worker(), 0);
    std::uint64_t const new_request = singleton<pending_request_pool>::get()->register_object(nullptr);
    EXPECT_NE(new_request, old_request) << "identifiers are not reused by the next run";

    using callback = std::function<void(http_response<void> const&)>;
    // The four calls stand for a send delayed at successive stages: an old request id, the old
    // submitter given a new-run id, the old solver asked to start a transfer, and a task handed
    // straight to the old solver.
    EXPECT_EQ(curl_backend::send(old_request, http_method{"GET"}, url, {}, "", callback{}),
              corvelin::error::missing_pending_request_pool);
    EXPECT_EQ(old_submitter->submit_to(old_driver, new_request, "GET", url, {}, {}),
              corvelin::error::missing_http_worker_thread);
    // The factory must never run; if the stopped driver called it, ADD_FAILURE would record the
    // failure.
    EXPECT_FALSE(old_driver->start_when_a_connection_is_free([]() -> std::shared_ptr<http_comm_impl::curl_task> {
        ADD_FAILURE() << "a stopped driver configured a transfer";
        return nullptr;
    }));
    auto const stray = std::make_shared<http_comm_impl::curl_task>();
    EXPECT_FALSE(old_driver->submit_task(stray));

    captured<item_created> created;
    ASSERT_EQ(create_sender::send(server.base_url(), "ns", "key", item_payload{}, created.callback()), 0);
    ASSERT_TRUE(tick_until([&] { return created.arrived(); }));
    EXPECT_EQ(created.response->status, 201u);
    // Exactly one recorded request proves that none of the refused sends reached the server.
    EXPECT_EQ(server.request_count(), 1u);
    EXPECT_EQ(shutdown_worker(), 0);
}

TEST(http_worker, failed_libcurl_initialisation_makes_no_back_end_but_the_pool_and_scheduler) {
    corvelin::test::log_capture logs(CVL_LOG_ERROR);
    // The flag is cleared immediately after the single start-up call, so only this call sees the
    // forced failure.
    fail_global_init = true;
    EXPECT_EQ(startup_worker(), 15);
    fail_global_init = false;

    EXPECT_TRUE(logs.contains("Failed to initialize xcurl backend"));
    EXPECT_TRUE(back_end_gone());
    EXPECT_TRUE(singleton<pending_request_pool>::get());
    EXPECT_TRUE(singleton<http_retry_scheduler>::get());
    EXPECT_EQ(cvl_tick(), 9);
    // Setting a proxy needs the back end. Without it, 16 comes back, just as in the proxy test
    // before start-up.
    EXPECT_EQ(http_comm::set_proxy_address("http://127.0.0.1:1"), 16);
    captured<item_created> created;
    EXPECT_EQ(create_sender::send("http://127.0.0.1:1", "ns", "key", item_payload{}, created.callback()), 8);
    EXPECT_EQ(shutdown_worker(), 0);
    // Even after shutdown, the callback of the refused send has not been invoked.
    EXPECT_FALSE(created.arrived());
}

TEST(http_worker, the_base_modules_answer_the_failed_initialisation_and_make_no_log_streamer) {
    fail_global_init = true;
    // Base-module start-up passes the worker's 15 through and makes no log streamer, yet keeps the
    // pool and scheduler until the base modules shut down.
    EXPECT_EQ(cvl_initiate_base_modules(), 15);
    fail_global_init = false;

    EXPECT_FALSE(singleton<log_streamer::service>::get());
    EXPECT_TRUE(singleton<pending_request_pool>::get());
    EXPECT_TRUE(singleton<http_retry_scheduler>::get());
    EXPECT_EQ(cvl_shutdown_base_modules(), 0);
    EXPECT_FALSE(singleton<pending_request_pool>::get());
}

// A host whose log callback shuts the back end down on the driver's thread,
// while that thread routes an answer: the thread still recycles the task
// and frees its handles, and libcurl's global cleanup waits until it has.
TEST(http_worker, shut_down_from_the_driver_thread_libcurl_is_cleaned_up_after_its_last_call) {
    corvelin::test::loopback_http_server server;
    server.answer_by_default({201, {}, "{}"});
    ASSERT_EQ(startup_worker(), 0);
    auto const host_thread = std::this_thread::get_id();
    std::atomic<bool> shut_down{false};
    corvelin::log::set_severity(CVL_LOG_VERBOSE);
    // The callback acts only on a thread other than the host's, and only for messages that start
    // with "Retry Attempt(s)", since rfind at position 0 is a prefix test. It also acts only once,
    // because exchange returns the previous value, so the second matching message sees true and
    // returns.
    corvelin::log::set_callback([&](cvl_log_severity, char const* message) {
        if (std::this_thread::get_id() == host_thread || std::string(message).rfind("Retry Attempt(s)", 0) != 0 ||
            shut_down.exchange(true)) {
            return;
        }
        // Runs inside the log callback on the driver's thread, while that thread is still routing
        // the answer that produced the message.
        shutdown_worker();
    });
    // The host never ticks in this test; only the send codes and the ordering of libcurl's cleanup
    // are observed.
    captured<item_created> never_ticked;
    ASSERT_EQ(create_sender::send(server.base_url(), "ns", "key", item_payload{}, never_ticked.callback()), 0);
    // The first answer may shut the pipeline down before the others are
    // sent: they are then refused as not started.
    for (int i = 0; i < 3; ++i) {
        auto const sent = create_sender::send(server.base_url(), "ns", "key", item_payload{}, never_ticked.callback());
        EXPECT_TRUE(sent == 0 || sent == 11) << sent;
    }
    // Global cleanup happens on the driver thread, not this one, so the test polls every 5 ms for
    // up to 10 s.
    auto const deadline = std::chrono::steady_clock::now() + 10s;
    while (!libcurl_cleaned_up.load() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    // The callback is removed before the checks because it captures locals by reference that die
    // when the test ends, and it must not fire during later tests.
    corvelin::log::set_callback(nullptr);
    EXPECT_TRUE(shut_down.load());
    EXPECT_TRUE(libcurl_cleaned_up.load());
    // Zero means every easy cleanup, easy reset and multi cleanup ran before curl_global_cleanup.
    EXPECT_EQ(calls_after_cleanup.load(), 0);
}

// The internal setter refuses with 16 whenever the back end is stopped. The public
// cvl_set_http_proxy returns 0 for any text with or without the back end, and 41 for null both
// before and during a run.
TEST(http_worker, proxy_is_stored_only_while_the_back_end_runs) {
    EXPECT_EQ(http_comm::set_proxy_address("http://127.0.0.1:1"), 16);
    EXPECT_EQ(cvl_set_http_proxy("http://127.0.0.1:1"), 0);
    EXPECT_EQ(cvl_set_http_proxy(nullptr), 41);
    ASSERT_EQ(startup_worker(), 0);
    EXPECT_EQ(http_comm::set_proxy_address("http://127.0.0.1:1"), 0);
    EXPECT_EQ(cvl_set_http_proxy(nullptr), 41);
    EXPECT_EQ(shutdown_worker(), 0);
    EXPECT_EQ(http_comm::set_proxy_address(""), 16);
    EXPECT_EQ(cvl_set_http_proxy(""), 0);
}

// Skips before the base SetUp runs, so nothing is started for a skipped test. Every request is
// then answered 201 by default.
class through_proxy : public curl_pipeline {
protected:
    void SetUp() override {
        if (!loopback_proxy::available()) {
            GTEST_SKIP() << "tinyproxy is not installed";
        }
        curl_pipeline::SetUp();
        proxy = std::make_unique<loopback_proxy>();
        server.answer_by_default({201, {}, "{}"});
    }

    // Sends one request and answers whether it reached the server via the proxy.
    bool went_through_proxy() {
        captured<item_created> created;
        std::size_t const before = server.request_count();
        EXPECT_EQ(create_sender::send(server.base_url(), "ns", "key", item_payload{}, created.callback()), 0);
        EXPECT_TRUE(tick_until([&] { return created.arrived(); }));
        EXPECT_EQ(server.request_count(), before + 1);
        return server.requests().back().header("Via").has_value();
    }

    // Held by unique_ptr so that it is only built once the proxy is known to be available.
    std::unique_ptr<loopback_proxy> proxy;
};

TEST_F(through_proxy, applies_from_the_next_request_until_cleared) {
    EXPECT_FALSE(went_through_proxy());
    ASSERT_EQ(cvl_set_http_proxy(proxy->address().c_str()), 0);
    EXPECT_TRUE(went_through_proxy());
    ASSERT_EQ(cvl_set_http_proxy(""), 0);
    // An empty address clears the proxy, and the next request goes direct again.
    EXPECT_FALSE(went_through_proxy());
}

TEST_F(through_proxy, is_forgotten_when_the_back_end_restarts) {
    ASSERT_EQ(cvl_set_http_proxy(proxy->address().c_str()), 0);
    ASSERT_EQ(shutdown_worker(), 0);
    ASSERT_EQ(startup_worker(), 0);
    // A proxy set before the restart is not carried into the new run.
    EXPECT_FALSE(went_through_proxy());
}

TEST_F(through_proxy, applies_to_synchronous_requests) {
    ASSERT_EQ(cvl_set_http_proxy(proxy->address().c_str()), 0);
    captured<void> uploaded;
    ASSERT_EQ(update_sender::synchronous_send(server.base_url(), "id", item_payload{}, uploaded.callback()), 0);
    // The response is read straight after the call, with no tick, because the synchronous send
    // delivers it before returning.
    EXPECT_EQ(uploaded.response->status, 201u);
    ASSERT_EQ(server.request_count(), 1u);
    EXPECT_TRUE(server.requests()[0].header("Via").has_value());
}

}  // namespace
}  // namespace curl_test
