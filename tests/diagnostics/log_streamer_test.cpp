#include "diagnostics/log_streamer.h"

#include <gtest/gtest.h>

#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <rapidjson/document.h>

#include "config/settings.h"
#include "foundation/log.h"
#include "foundation/singleton.h"
#include "http_comm/http_worker.h"
#include "support/log_capture.h"
#include "support/known_session.h"
#include "support/loopback_http_server.h"
#include "support/reference_held_by_log_callback.h"

namespace {

using namespace std::chrono_literals;
using corvelin::log_streamer::service;
using corvelin::test::loopback_http_server;
using corvelin::test::recorded_request;
using corvelin::test::reference_held_by_log_callback;
using corvelin::test::scripted_response;
using clock_type = std::chrono::steady_clock;

std::vector<std::string> uploaded_lines(recorded_request const& request) {
    rapidjson::Document body;
    body.Parse(request.body.c_str(), request.body.size());
    std::vector<std::string> lines;
    if (body.IsObject() && body.HasMember("logs") && body["logs"].IsArray()) {
        for (auto const& line : body["logs"].GetArray()) {
            lines.emplace_back(line.GetString(), line.GetStringLength());
        }
    }
    return lines;
}

class log_streamer_test : public ::testing::Test {
protected:
    void SetUp() override {
        server.answer_by_default(scripted_response{204, {}, {}});
        ASSERT_EQ(corvelin::http_comm::startup_worker(), corvelin::error::success);
        corvelin::test::set_known_session(server.base_url());
    }

    void TearDown() override { corvelin::http_comm::shutdown_worker(); }

    recorded_request only_request() {
        EXPECT_TRUE(server.wait_for_requests(1, 10s));
        auto const requests = server.requests();
        EXPECT_EQ(requests.size(), 1u);
        return requests.empty() ? recorded_request{} : requests.front();
    }

    // The server records a request before it answers, so the answer's log
    // line may come a moment later.
    bool wait_for_log(std::string const& fragment) {
        auto const deadline = clock_type::now() + 10s;
        while (!logs.contains(fragment) && clock_type::now() < deadline) {
            std::this_thread::sleep_for(5ms);
        }
        return logs.contains(fragment);
    }

    corvelin::test::log_capture logs{CVL_LOG_INFO};
    loopback_http_server server;
};

TEST_F(log_streamer_test, stop_uploads_the_lines_at_once_in_the_exact_request) {
    // A turn that never ends: only the stop can bring the upload.
    service streamer(std::chrono::hours(1));
    ASSERT_EQ(streamer.start(), corvelin::error::success);
    streamer.collect_log_data("LogInit: ready");
    streamer.collect_log_data("quote \" and backslash \\ stay");
    streamer.collect_log_data("");
    std::this_thread::sleep_for(100ms);  // most likely in its wait by now, which only the stop can end
    EXPECT_EQ(streamer.suspend(), corvelin::error::success);

    auto const request = only_request();
    EXPECT_EQ(request.method, "PUT");
    EXPECT_EQ(request.target, "/data/public/namespaces/studio/logs");
    EXPECT_EQ(request.header("Authorization"), "Bearer key-1");
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    EXPECT_FALSE(request.header("Accept").has_value());
    EXPECT_EQ(request.library_header_order(),
              (std::vector<std::string>{"Content-Type", "Authorization", "X-Qv-Traceid"}));
    auto const trace = request.header("X-Qv-Traceid");
    ASSERT_TRUE(trace.has_value());
    EXPECT_EQ(trace->size(), 45u);
    EXPECT_EQ(request.body,
              R"({"build_id":"build-7","game_version_id":"gv-3","session_id":"session-9",)"
              R"("logs":["LogInit: ready","quote \" and backslash \\ stay",""]})");
    EXPECT_TRUE(wait_for_log("log stream successfully sent"));
}

TEST_F(log_streamer_test, uploads_every_five_seconds_only_the_new_lines) {
    server.answer_by_default(scripted_response{204, {}, {}});
    service streamer;
    // Taken before the start; each turn begins once the last upload was
    // answered, so after the server took it. A loaded machine can only
    // lengthen the gaps: that no upload comes early is asserted, not how
    // late a busy machine lets one be.
    auto const started_at = clock_type::now();
    ASSERT_EQ(streamer.start(), corvelin::error::success);
    streamer.collect_log_data("first");
    ASSERT_TRUE(server.wait_for_requests(1, 30s));
    streamer.collect_log_data("second");
    ASSERT_TRUE(server.wait_for_requests(2, 30s));

    auto const requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(uploaded_lines(requests[0]), std::vector<std::string>{"first"});
    EXPECT_EQ(uploaded_lines(requests[1]), std::vector<std::string>{"second"});
    for (auto const& gap : {requests[0].received_at - started_at, requests[1].received_at - requests[0].received_at}) {
        EXPECT_GE(gap, corvelin::log_streamer::default_upload_period);
    }
    // Nothing is waiting any more: stopping uploads nothing.
    streamer.suspend();
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(server.request_count(), 2u);
}

TEST_F(log_streamer_test, each_missing_identifier_keeps_the_lines_for_a_later_upload) {
    struct missing_case {
        char const* name;
        void (*unset)();
        void (*restore)();
    };
    missing_case const cases[] = {
        {"build", [] { corvelin::build_id::set(""); }, [] { corvelin::build_id::set("build-7"); }},
        {"game version", [] { corvelin::game_version_id::set(""); }, [] { corvelin::game_version_id::set("gv-3"); }},
        {"session", [] { corvelin::session_id::set(""); }, [] { corvelin::session_id::set("session-9"); }},
        {"playtest", [] { corvelin::playtest_id::set(std::nullopt); },
         [] { corvelin::playtest_id::set("playtest-2"); }},
    };
    std::size_t uploads = 0;
    for (auto const& missing : cases) {
        SCOPED_TRACE(missing.name);
        service streamer;
        ASSERT_EQ(streamer.start(), corvelin::error::success);
        missing.unset();
        streamer.collect_log_data("kept 1");
        EXPECT_EQ(streamer.send(), corvelin::error::log_streamer_cannot_send);
        streamer.collect_log_data("kept 2");
        EXPECT_EQ(streamer.send(), corvelin::error::log_streamer_cannot_send);
        EXPECT_EQ(server.request_count(), uploads);

        missing.restore();
        EXPECT_EQ(streamer.send(), corvelin::error::success);
        ++uploads;
        ASSERT_TRUE(server.wait_for_requests(uploads, 20s));
        EXPECT_EQ(uploaded_lines(server.requests().back()), (std::vector<std::string>{"kept 1", "kept 2"}));
    }
}

TEST_F(log_streamer_test, empty_playtest_discards_the_lines_and_stops_until_restarted) {
    service streamer;
    streamer.collect_log_data("before start");
    ASSERT_EQ(streamer.start(), corvelin::error::success);
    corvelin::playtest_id::set("");
    streamer.collect_log_data("discarded");
    EXPECT_EQ(streamer.send(), corvelin::error::log_streamer_no_playtest_id);
    streamer.collect_log_data("ignored while stopped");

    // The restart comes first: it waits for the stopped thread, which must
    // not see a playtest before then.
    ASSERT_EQ(streamer.start(), corvelin::error::success) << "the empty playtest stopped the streaming";
    corvelin::playtest_id::set("playtest-2");
    streamer.collect_log_data("after restart");
    streamer.suspend();
    EXPECT_EQ(uploaded_lines(only_request()), std::vector<std::string>{"after restart"});
}

TEST_F(log_streamer_test, second_start_answers_64_and_a_restart_uploads_what_was_kept) {
    corvelin::session_id::set("");
    service streamer;
    ASSERT_EQ(streamer.start(), corvelin::error::success);
    EXPECT_EQ(streamer.start(), corvelin::error::log_streamer_already_running);
    streamer.collect_log_data("from the first run");
    streamer.suspend();  // its final upload answers 65: the line stays

    ASSERT_EQ(streamer.start(), corvelin::error::success);
    corvelin::session_id::set("session-9");
    streamer.collect_log_data("from the second run");
    streamer.suspend();
    EXPECT_EQ(uploaded_lines(only_request()),
              (std::vector<std::string>{"from the first run", "from the second run"}));
}

TEST_F(log_streamer_test, failed_upload_is_logged_and_its_lines_are_not_sent_again) {
    server.answer_next(scripted_response{500, {}, {}});
    service streamer;
    ASSERT_EQ(streamer.start(), corvelin::error::success);
    streamer.collect_log_data("lost with the failed batch");
    EXPECT_EQ(streamer.send(), corvelin::error::success);
    EXPECT_TRUE(wait_for_log("failed to send log stream, http status: 500"));

    streamer.collect_log_data("next batch");
    streamer.suspend();
    ASSERT_TRUE(server.wait_for_requests(2, 10s));
    EXPECT_EQ(uploaded_lines(server.requests().back()), std::vector<std::string>{"next batch"});
}

TEST_F(log_streamer_test, released_last_on_its_own_thread_it_still_ends_cleanly) {
    // A host whose log callback reaches the streamer can hold the last
    // reference while shutdown drops the holder's: the service then dies on
    // its own upload thread, which must carry on without it.
    using holder = corvelin::singleton<service>;
    reference_held_by_log_callback held("log stream successfully sent", [] { return holder::get(); });
    ASSERT_EQ(holder::create()->start(), corvelin::error::success);
    holder::get()->collect_log_data("last words");
    // Released during a periodic upload, after which the thread would wait
    // for its next turn.
    ASSERT_TRUE(held.wait_until_held(10s));
    holder::destroy();
    held.let_go();
    EXPECT_EQ(uploaded_lines(only_request()), std::vector<std::string>{"last words"});
    std::this_thread::sleep_for(200ms);  // lets the detached thread finish before the process ends
}

// The process's threads as the kernel lists them.
std::set<pid_t> thread_ids() {
    std::set<pid_t> ids;
    for (auto const& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        ids.insert(static_cast<pid_t>(std::stol(entry.path().filename().string())));
    }
    return ids;
}

// One field of a thread's status ("State", "voluntary_ctxt_switches"); empty
// once the thread is gone.
std::string thread_status(pid_t thread, std::string const& field) {
    std::ifstream status("/proc/self/task/" + std::to_string(thread) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(field + ":", 0) == 0) {
            return line.substr(line.find_first_not_of(" \t", field.size() + 1));
        }
    }
    return {};
}

// The service's one-worker pool has its thread from construction to
// destruction and is never given a task: its worker, once asleep, never
// wakes up while the service streams, uploads and stops.
TEST_F(log_streamer_test, its_idle_worker_pool_lives_and_ends_with_the_service) {
    auto const before = thread_ids();
    auto streamer = std::make_unique<service>();
    std::vector<pid_t> added;
    auto const with_pool = thread_ids();
    std::set_difference(with_pool.begin(), with_pool.end(), before.begin(), before.end(), std::back_inserter(added));
    ASSERT_EQ(added.size(), 1u) << "the pool's one worker, before anything starts";
    pid_t const worker = added.front();

    auto const deadline = clock_type::now() + 10s;
    while (thread_status(worker, "State").rfind("S", 0) != 0 && clock_type::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    std::string const wake_ups = thread_status(worker, "voluntary_ctxt_switches");
    ASSERT_FALSE(wake_ups.empty());

    ASSERT_EQ(streamer->start(), corvelin::error::success);
    streamer->collect_log_data("one line");
    EXPECT_EQ(streamer->send(), corvelin::error::success);
    streamer->collect_log_data("final line");
    streamer->suspend();
    ASSERT_TRUE(server.wait_for_requests(2, 10s));
    ASSERT_TRUE(wait_for_log("log stream successfully sent"));
    ASSERT_EQ(streamer->start(), corvelin::error::success) << "a restart waits for the stopped thread";
    EXPECT_EQ(thread_status(worker, "voluntary_ctxt_switches"), wake_ups) << "a task reached the idle pool";

    streamer.reset();
    // A joined thread leaves the kernel's list a moment after the join.
    auto const gone_by = clock_type::now() + 2s;
    while (!thread_status(worker, "State").empty() && clock_type::now() < gone_by) {
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(thread_status(worker, "State"), "") << "the worker outlived the service";
}

class log_streamer_buffer_cap_test : public log_streamer_test {
protected:
    std::size_t drop_warnings() const {
        std::size_t count = 0;
        for (auto const& [severity, message] : logs.lines()) {
            if (severity == CVL_LOG_WARNING && message.find("log stream buffer full") != std::string::npos) {
                ++count;
            }
        }
        return count;
    }
};

TEST_F(log_streamer_buffer_cap_test, line_cap_drops_the_oldest_with_one_warning_per_run) {
    corvelin::session_id::set("");  // keep everything buffered while collecting
    service streamer;
    ASSERT_EQ(streamer.start(), corvelin::error::success);
    std::size_t const total = corvelin::log_streamer::max_buffered_lines + 3;
    for (std::size_t i = 0; i < total; ++i) {
        streamer.collect_log_data(("line " + std::to_string(i)).c_str());
    }
    EXPECT_EQ(drop_warnings(), 1u);

    corvelin::session_id::set("session-9");
    ASSERT_EQ(streamer.send(), corvelin::error::success);
    auto const lines = uploaded_lines(only_request());
    ASSERT_EQ(lines.size(), corvelin::log_streamer::max_buffered_lines);
    EXPECT_EQ(lines.front(), "line 3");
    EXPECT_EQ(lines.back(), "line " + std::to_string(total - 1));

    // The upload emptied the buffer: the next overflow is a new run.
    for (std::size_t i = 0; i <= corvelin::log_streamer::max_buffered_lines; ++i) {
        streamer.collect_log_data("again");
    }
    EXPECT_EQ(drop_warnings(), 2u);
}

TEST_F(log_streamer_buffer_cap_test, byte_cap_drops_the_oldest_and_refuses_an_oversized_line) {
    corvelin::session_id::set("");
    service streamer;
    ASSERT_EQ(streamer.start(), corvelin::error::success);
    std::size_t const mebibyte = std::size_t{1} << 20;
    for (char tag = 'a'; tag <= 'i'; ++tag) {  // nine lines of 1 MiB against an 8 MiB budget
        streamer.collect_log_data(std::string(mebibyte, tag).c_str());
    }
    streamer.collect_log_data(std::string(corvelin::log_streamer::max_buffered_bytes + 1, 'z').c_str());
    EXPECT_EQ(drop_warnings(), 1u);

    corvelin::session_id::set("session-9");
    ASSERT_EQ(streamer.send(), corvelin::error::success);
    auto const lines = uploaded_lines(only_request());
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_EQ(lines.front(), std::string(mebibyte, 'b'));
    EXPECT_EQ(lines.back(), std::string(mebibyte, 'i'));
}

}  // namespace
