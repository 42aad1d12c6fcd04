/*
 * Checks unix_profiler, which samples CPU and memory from scratch proc files, keeps the frames
 * reported during a run, and uploads them as a JSON PUT to a loopback HTTP server through the
 * http_comm worker. Answers to uploads reach the profiler only when cvl_tick is called, so tests
 * that need an answer drive cvl_tick themselves. The fixture writes known stat and meminfo
 * content, sets the connection settings and GPU profiling, and tears down the singleton before the
 * worker. The tests cover the body's exact layout, how each field follows its switch, upload
 * timing, failed or refused uploads, restarts, the frame cap, release while an upload is pending,
 * and the alternate signal stack of the profiler's two threads. Symbol-based profiling is reported
 * as unavailable.
 */
#include "diagnostics/unix_profiler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <rapidjson/document.h>

#include "config/settings.h"
#include "corvelin/cvl_http.h"
#include "foundation/log.h"
#include "foundation/time_manip.h"
#include "http_comm/http_worker.h"
#include "support/log_capture.h"
#include "support/loopback_http_server.h"
#include "support/reference_held_by_log_callback.h"
#include "support/scratch_dir.h"

namespace {

using namespace std::chrono_literals;
using corvelin::profiler::proc_files;
using corvelin::profiler::unix_profiler;
using corvelin::test::loopback_http_server;
using corvelin::test::peer_fault;
using corvelin::test::recorded_request;
using corvelin::test::reference_held_by_log_callback;
using corvelin::test::scratch_dir;
using corvelin::test::scripted_response;
using clock_type = std::chrono::steady_clock;
using profiler_holder = corvelin::singleton<unix_profiler>;

constexpr float no_number = std::numeric_limits<float>::quiet_NaN();
constexpr float infinite = std::numeric_limits<float>::infinity();

rapidjson::Document parse(recorded_request const& request) {
    rapidjson::Document body;
    // Parses with an explicit length, since the recorded body is not guaranteed to end at a
    // terminator; callers check IsObject or HasParseError.
    body.Parse(request.body.c_str(), request.body.size());
    return body;
}

// rapidjson keeps members in document order, so this lists the keys in the order they appear in
// the body.
std::vector<std::string> member_names(rapidjson::Value const& object) {
    std::vector<std::string> names;
    for (auto const& member : object.GetObject()) {
        names.emplace_back(member.name.GetString());
    }
    return names;
}

std::size_t frame_count(recorded_request const& request) {
    auto const body = parse(request);
    // A body that fails to parse, or has no frames member, counts as zero frames.
    return body.IsObject() && body.HasMember("frames") ? body["frames"].Size() : 0;
}

// Each entry of /proc/self/task is named by a thread id; "." and ".." are skipped by their first
// character.
std::set<pid_t> thread_ids() {
    std::set<pid_t> ids;
    if (DIR* const tasks = ::opendir("/proc/self/task")) {
        while (dirent const* entry = ::readdir(tasks)) {
            if (entry->d_name[0] != '.') {
                ids.insert(static_cast<pid_t>(std::stoi(entry->d_name)));
            }
        }
        ::closedir(tasks);
    }
    return ids;
}

// The threads of this process that were not among `before`.
std::set<pid_t> started_since(std::set<pid_t> const& before) {
    std::set<pid_t> started;
    for (pid_t const id : thread_ids()) {
        if (before.count(id) == 0) {
            started.insert(id);
        }
    }
    return started;
}

// Atomic, because the signal handler updates them from the profiler threads while the test thread
// reads them.
std::atomic<int> probed_threads{0};
std::atomic<int> probed_with_signal_stack{0};

// Runs on the thread the signal was sent to.
void probe_signal_stack(int) {
    stack_t stack{};
    // Reads the signal stack of the thread the handler is running on; a cleared SS_DISABLE flag
    // means that thread installed one.
    if (::sigaltstack(nullptr, &stack) == 0 && (stack.ss_flags & SS_DISABLE) == 0) {
        ++probed_with_signal_stack;
    }
    ++probed_threads;
}

class profiler_test : public ::testing::Test {
protected:
    void SetUp() override {
        // Figures the frames can be checked against: 20 % load, 2048 KiB.
        scratch_dir::write_file(files.stat, "cpu  100 20 80 700 100 0 0 0 0 0\n");
        scratch_dir::write_file(files.meminfo,
                                "MemTotal: 9 kB\nMemFree: 1 kB\nMemAvailable: 2 kB\nBuffers: 3 kB\nCached: 4 kB\n"
                                "SwapCached: 5 kB\nActive: 2048 kB\n");
        // Every request gets 204 with no headers or body unless a test queues something else.
        server.answer_by_default(scripted_response{204, {}, {}});
        ASSERT_EQ(corvelin::http_comm::startup_worker(), corvelin::error::success);
        // Points uploads at the loopback server; the namespace and game version make up the path
        // that the first test checks.
        corvelin::base_url::set(server.base_url());
        corvelin::namespace_::set("studio");
        corvelin::game_version_id::set("gv-3");
        corvelin::api_key::set("key-1");
        corvelin::enable_gpu_profiling::set(true);
    }

    void TearDown() override {
        // The profiler is destroyed before the worker that its uploads are handed to is shut down.
        profiler_holder::destroy();
        corvelin::http_comm::shutdown_worker();
    }

    std::shared_ptr<unix_profiler> make_profiler(std::uint64_t send_period_ms) {
        // Made through the singleton holder, so holder get() and destroy() reach this same
        // profiler.
        auto const profiler = profiler_holder::create(files);
        profiler->set_send_period(send_period_ms);
        return profiler;
    }

    // Plays the host's frame loop: answers reach the profiler only in cvl_tick.
    bool tick_until(std::function<bool()> const& done, std::chrono::milliseconds timeout) {
        auto const deadline = clock_type::now() + timeout;
        while (!done() && clock_type::now() < deadline) {
            cvl_tick();
            std::this_thread::sleep_for(2ms);
        }
        return done();
    }

    // Memory is zero until the sampler has read meminfo, so a nonzero value shows at least one
    // sample has landed.
    bool wait_for_sample(unix_profiler const& profiler) {
        auto const deadline = clock_type::now() + 5s;
        while (profiler.get_current_mem_usage() == 0 && clock_type::now() < deadline) {
            std::this_thread::sleep_for(2ms);
        }
        return profiler.get_current_mem_usage() != 0;
    }

    recorded_request only_request() {
        EXPECT_TRUE(server.wait_for_requests(1, 10s));
        auto const requests = server.requests();
        EXPECT_EQ(requests.size(), 1u);
        // Returns an empty request when none arrived, after the EXPECTs have already recorded the
        // failure.
        return requests.empty() ? recorded_request{} : requests.front();
    }

    scratch_dir dir;
    proc_files files{dir / "stat", dir / "meminfo"};
    corvelin::test::log_capture logs;
    loopback_http_server server;
};

TEST_F(profiler_test, upload_is_a_put_of_the_session_frames_in_member_order) {
    // A one-hour period, so the only upload is the one send() makes directly.
    auto const profiler = make_profiler(3600000);
    auto const before = corvelin::get_time_ms_now_iso8601_utc();
    ASSERT_EQ(profiler->start("session-9", false), corvelin::error::success);
    auto const after = corvelin::get_time_ms_now_iso8601_utc();
    profiler->collect_frame_data(0.0125f, 8.25f, 3.0f);
    profiler->collect_frame_data(0.016f, 0.0f, 3.0f);
    ASSERT_EQ(profiler->send(), corvelin::error::success);

    auto const request = only_request();
    EXPECT_EQ(request.method, "PUT");
    EXPECT_EQ(request.target, "/data/public/namespaces/studio/versions/gv-3");
    EXPECT_EQ(request.library_header_order(),
              (std::vector<std::string>{"Content-Type", "Authorization", "X-Qv-Traceid"}));
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    EXPECT_EQ(request.header("Authorization"), "Bearer key-1");
    // The trace id header is expected to be 45 characters long; a missing header counts as length
    // 0.
    EXPECT_EQ(request.header("X-Qv-Traceid").value_or("").size(), 45u);

    auto const body = parse(request);
    ASSERT_TRUE(body.IsObject()) << request.body;
    std::string const timestamp = body["timestamp_start"].GetString();
    // The timestamps have a fixed width, so comparing the strings also compares the times, and the
    // start time must fall between the two readings.
    EXPECT_GE(timestamp, before);
    EXPECT_LE(timestamp, after);
    EXPECT_EQ(timestamp.size(), 24u);
    EXPECT_EQ(timestamp.back(), 'Z');
    // 0.016 s times 1000 in single precision is exactly 16.
    EXPECT_EQ(request.body, R"({"session_id":"session-9","timestamp_start":")" + timestamp +
                                R"(","tick_start":0,"functions":[],"frames":[)"
                                R"({"battery":0,"cpu":0.0,"frametime":12.5,"gpu":8.25,"memory":0,"variables":[]},)"
                                R"({"battery":0,"cpu":0.0,"frametime":16.0,"gpu":0.0,"memory":0,"variables":[]}]})");
    EXPECT_EQ(member_names(body), (std::vector<std::string>{"session_id", "timestamp_start", "tick_start",
                                                            "functions", "frames"}));
}

TEST_F(profiler_test, each_frame_field_follows_its_own_switch) {
    struct gating_case {
        char const* name;
        bool cpu, memory, gpu, battery;
        char const* frames;
    };
    gating_case const cases[] = {
        {"cpu only", true, false, false, false,
         R"([{"battery":0,"cpu":20.0,"frametime":0.0,"gpu":0.0,"memory":0,"variables":[]}])"},
        {"memory only", false, true, false, false,
         R"([{"battery":0,"cpu":0.0,"frametime":0.0,"gpu":0.0,"memory":2048,"variables":[]}])"},
        {"gpu only", false, false, true, false,
         R"([{"battery":0,"cpu":0.0,"frametime":12.5,"gpu":8.25,"memory":0,"variables":[]}])"},
        {"battery only", false, false, false, true,
         R"([{"battery":0,"cpu":0.0,"frametime":0.0,"gpu":0.0,"memory":0,"variables":[]}])"},
        {"every switch off", false, false, false, false, "[]"},
    };
    std::size_t uploads = 0;
    for (auto const& gating : cases) {
        SCOPED_TRACE(gating.name);
        corvelin::enable_cpu_profiling::set(gating.cpu);
        corvelin::enable_memory_profiling::set(gating.memory);
        corvelin::enable_gpu_profiling::set(gating.gpu);
        corvelin::enable_battery_profiling::set(gating.battery);
        // Declared in the loop body, so each case's profiler is destroyed before the next one
        // starts.
        unix_profiler profiler(files);  // a fresh one: nothing of the last upload is pending
        profiler.set_send_period(3600000);
        ASSERT_EQ(profiler.start("session-9", false), corvelin::error::success);
        // Only the CPU and memory fields need a finished sample; otherwise the frame would show
        // zero instead of 20 or 2048.
        if (gating.cpu || gating.memory) {
            ASSERT_TRUE(wait_for_sample(profiler));
        }
        profiler.collect_frame_data(0.0125f, 8.25f, 3.0f);
        profiler.send();
        // The server keeps every request, so the count to wait for grows by one with each case.
        ASSERT_TRUE(server.wait_for_requests(++uploads, 10s));
        std::string const body = server.requests().back().body;
        auto const frames_at = body.find(R"("frames":)");
        ASSERT_NE(frames_at, std::string::npos);
        // Nine is the length of `"frames":`; the rest of the body must be the expected array
        // followed by the closing brace.
        EXPECT_EQ(body.substr(frames_at + 9), std::string(gating.frames) + "}");
    }
}

TEST_F(profiler_test, with_every_switch_turned_off_the_kept_frames_go_out_again_each_turn) {
    auto const profiler = make_profiler(3600000);
    profiler->start("session-9", false);
    profiler->collect_frame_data(0.016f, 1.0f, 0.0f);
    corvelin::enable_gpu_profiling::set(false);  // a new web configuration
    // Comes after GPU profiling is turned off, so this frame is not kept.
    profiler->collect_frame_data(0.016f, 2.0f, 0.0f);
    for (std::size_t upload = 1; upload <= 2; ++upload) {
        profiler->send();
        ASSERT_TRUE(tick_until([&] { return logs.contains("successfully sent profiling data"); }, 20s));
        logs.clear();
        auto const body = parse(server.requests().back());
        // Both uploads carry the frame with GPU 1.0, so the kept frames are sent again on each
        // turn rather than cleared.
        ASSERT_EQ(body["frames"].Size(), 1u) << "upload " << upload;
        EXPECT_DOUBLE_EQ(body["frames"][0]["gpu"].GetDouble(), 1.0);
    }
}

TEST_F(profiler_test, frames_that_are_not_numbers_keep_their_place_in_valid_json) {
    auto const profiler = make_profiler(3600000);
    profiler->start("session-9", false);
    profiler->collect_frame_data(no_number, 1.0f, 1.0f);
    profiler->collect_frame_data(0.01f, infinite, 1.0f);
    // NaN and both infinities must come out as JSON null in their own field, while the frame's
    // other fields keep their values.
    profiler->collect_frame_data(0.02f, -infinite, no_number);
    profiler->send();

    auto const request = only_request();
    auto const body = parse(request);
    ASSERT_FALSE(body.HasParseError()) << request.body;
    auto const& frames = body["frames"];
    ASSERT_EQ(frames.Size(), 3u);
    EXPECT_TRUE(frames[0]["frametime"].IsNull());
    EXPECT_DOUBLE_EQ(frames[0]["gpu"].GetDouble(), 1.0);
    // 0.01f × 1000 computed in single precision, which is the value the profiler writes.
    EXPECT_DOUBLE_EQ(frames[1]["frametime"].GetDouble(), static_cast<double>(0.01f * 1000.0f));
    EXPECT_TRUE(frames[1]["gpu"].IsNull());
    EXPECT_DOUBLE_EQ(frames[2]["frametime"].GetDouble(), static_cast<double>(0.02f * 1000.0f));
    EXPECT_TRUE(frames[2]["gpu"].IsNull());
}

TEST_F(profiler_test, frames_reported_outside_a_run_never_reach_an_upload) {
    auto const profiler = make_profiler(3600000);
    // The frames reported before the first start, during the stopped run and while stopped must
    // all be absent; only the frame from session-10 goes out.
    profiler->collect_frame_data(0.001f, 1.0f, 0.0f);  // before the first start
    profiler->start("session-9", false);
    profiler->collect_frame_data(0.002f, 2.0f, 0.0f);  // discarded by the stop
    profiler->suspend();
    profiler->collect_frame_data(0.003f, 3.0f, 0.0f);  // while stopped
    profiler->start("session-10", false);
    profiler->collect_frame_data(0.004f, 4.0f, 0.0f);
    profiler->send();

    auto const body = parse(only_request());
    EXPECT_STREQ(body["session_id"].GetString(), "session-10");
    ASSERT_EQ(body["frames"].Size(), 1u);
    EXPECT_DOUBLE_EQ(body["frames"][0]["gpu"].GetDouble(), 4.0);
}

// The times are taken before the cause and at the server after the effect,
// so a loaded machine can only lengthen them: the code's "never early" is
// asserted, not how late a busy machine lets it be.
TEST_F(profiler_test, first_upload_comes_one_full_period_after_start_and_stopping_sends_nothing) {
    server.answer_by_default(scripted_response{204, {}, {}});
    auto const profiler = make_profiler(1000);
    auto const started = clock_type::now();
    profiler->start("session-9", false);
    profiler->collect_frame_data(0.016f, 1.0f, 0.0f);
    // cvl_tick is driven until two uploads arrive, so the first answer can reach the profiler and
    // let the second period begin.
    ASSERT_TRUE(tick_until([&] { return server.request_count() >= 2; }, 20s));
    profiler->collect_frame_data(0.016f, 2.0f, 0.0f);  // the stop discards it
    profiler->suspend();
    // Each period begins once the last upload is handed over.
    auto const requests = server.requests();
    EXPECT_GE(requests[0].received_at - started, 1000ms) << "the first upload waits one full period";
    EXPECT_GE(requests[1].received_at - started, 2000ms) << "the second waits a full period more";
    // Which period the frame fell in depends on how soon this thread
    // reported it; that it goes out once does not.
    EXPECT_EQ(frame_count(requests[0]) + frame_count(requests[1]), 1u)
        << "each upload carries only the frames of its period";
    // Waits past one more period to show that the stop sent nothing further.
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(server.request_count(), 2u);
}

TEST_F(profiler_test, default_period_uploads_ten_seconds_after_start) {
    server.answer_by_default(scripted_response{204, {}, {}});
    auto const profiler = profiler_holder::create(files);
    auto const started = clock_type::now();
    profiler->start("session-9", false);
    ASSERT_TRUE(server.wait_for_requests(1, 40s));
    // Measured from just before start, so the elapsed time must be at least the default period.
    EXPECT_GE(server.requests()[0].received_at - started,
              std::chrono::milliseconds(unix_profiler::default_send_period_ms));
}

TEST_F(profiler_test, unanswered_upload_holds_back_the_next_until_its_answer_is_ticked) {
    corvelin::enable_sdk::set(false);  // one attempt: the 500 is final
    // Only the next request gets 500 with a trace id; later ones fall back to the default 204.
    server.answer_next(scripted_response{500, {{"X-Qv-Traceid", "trace-500"}}, {}});
    auto const profiler = make_profiler(200);
    profiler->start("session-9", false);
    profiler->collect_frame_data(0.016f, 1.0f, 0.0f);
    ASSERT_TRUE(server.wait_for_requests(1, 20s));

    // Without cvl_tick the answer never reaches the profiler: later turns
    // drop their frames instead of sending.
    profiler->collect_frame_data(0.016f, 2.0f, 0.0f);
    // 700 ms spans several 200 ms turns, and none may send while the first answer is unticked.
    std::this_thread::sleep_for(700ms);
    EXPECT_EQ(server.request_count(), 1u);

    ASSERT_TRUE(tick_until([&] { return logs.contains("profiling data didn't get sent"); }, 20s));
    EXPECT_TRUE(logs.contains("profiling data didn't get sent, http code: [500], TraceID: trace-500"));
    profiler->collect_frame_data(0.016f, 3.0f, 0.0f);
    // Skips the first request, the failed one, and gathers the GPU times of every later upload.
    auto const uploaded_gpu_times = [&] {
        std::vector<double> times;
        auto const requests = server.requests();
        for (std::size_t i = 1; i < requests.size(); ++i) {
            auto const body = parse(requests[i]);
            for (auto const& frame : body["frames"].GetArray()) {
                times.push_back(frame["gpu"].GetDouble());
            }
        }
        return times;
    };
    ASSERT_TRUE(tick_until([&] { return !uploaded_gpu_times().empty(); }, 20s)) << "uploads go on after the answer";
    // Frame 1 went out in the failed upload and frame 2 was dropped while the answer was held
    // back, so only 3.0 may appear.
    EXPECT_EQ(uploaded_gpu_times(), std::vector<double>{3.0}) << "the failed and the dropped frames are not sent again";
    ASSERT_TRUE(tick_until([&] { return logs.contains("successfully sent profiling data, http code: [204]"); }, 20s));
}

TEST_F(profiler_test, refused_hand_over_does_not_stop_later_uploads) {
    // With the worker shut down, the profiler's hand-over is refused until the worker is started
    // again.
    corvelin::http_comm::shutdown_worker();  // no pending-request pool: the sender refuses
    auto const profiler = make_profiler(200);
    profiler->start("session-9", false);
    // 500 ms at a 200 ms period gives at least two refused turns before the worker returns.
    std::this_thread::sleep_for(500ms);  // at least two refused turns
    ASSERT_EQ(corvelin::http_comm::startup_worker(), corvelin::error::success);
    EXPECT_TRUE(server.wait_for_requests(1, 20s));
}

TEST_F(profiler_test, restart_while_running_replaces_the_run_and_keeps_one_upload_thread) {
    server.answer_by_default(scripted_response{204, {}, {}});
    auto const before = thread_ids();
    // The first run's period never ends, so nothing of it can go out
    // however slowly this thread reaches the restart.
    auto const profiler = make_profiler(3600000);
    profiler->start("session-a", false);
    profiler->collect_frame_data(0.016f, 1.0f, 0.0f);
    // The new period takes effect with the restart below, which happens without a stop in between.
    profiler->set_send_period(300);
    auto const restarting = clock_type::now();
    profiler->start("session-b", false);  // no stop in between
    // The restart joined the first run's threads; the kernel may list a
    // joined thread a moment longer, but a thread left running stays.
    auto const settled_by = clock_type::now() + 10s;
    // Waits up to 10 s for the count to reach two, the sampler and the upload thread.
    while (started_since(before).size() != 2 && clock_type::now() < settled_by) {
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(started_since(before).size(), 2u) << "one sampler and one upload thread";
    profiler->collect_frame_data(0.016f, 2.0f, 0.0f);

    std::set<std::string> sessions;
    auto const uploaded_gpu_times = [&] {
        std::vector<double> times;
        for (auto const& request : server.requests()) {
            auto const body = parse(request);
            sessions.insert(body["session_id"].GetString());
            for (auto const& frame : body["frames"].GetArray()) {
                times.push_back(frame["gpu"].GetDouble());
            }
        }
        return times;
    };
    ASSERT_TRUE(tick_until([&] { return !uploaded_gpu_times().empty(); }, 20s));
    // Frame 1 belonged to session-a, whose run the restart replaced, so only frame 2 may go out,
    // and only once.
    EXPECT_EQ(uploaded_gpu_times(), std::vector<double>{2.0}) << "only the new run's frame, once";
    EXPECT_EQ(sessions, std::set<std::string>{"session-b"});
    // The 300 ms period is counted again from the restart, so the first upload comes at least that
    // long after it.
    EXPECT_GE(server.requests()[0].received_at - restarting, 300ms) << "the period starts again with the new run";
}

TEST_F(profiler_test, frames_beyond_the_cap_drop_the_oldest_with_one_warning) {
    auto const profiler = make_profiler(3600000);
    profiler->start("session-9", false);
    // Five frames past the cap; each carries its index as its GPU time so that positions can be
    // checked.
    std::size_t const reported = corvelin::profiler::max_kept_frames + 5;
    for (std::size_t i = 0; i < reported; ++i) {
        profiler->collect_frame_data(0.016f, static_cast<float>(i), 0.0f);
    }
    std::size_t warnings = 0;
    for (auto const& [severity, message] : logs.lines()) {
        // A bool added to a count contributes 0 or 1 for each line.
        warnings += severity == CVL_LOG_WARNING && message.find("dropping the oldest") != std::string::npos;
    }
    EXPECT_EQ(warnings, 1u);
    profiler->send();
    auto const body = parse(only_request());
    auto const& frames = body["frames"];
    ASSERT_EQ(frames.Size(), corvelin::profiler::max_kept_frames);
    // Frames 0 to 4 were dropped, so the first kept frame is number 5 and the last is the final
    // one reported.
    EXPECT_DOUBLE_EQ(frames[0]["gpu"].GetDouble(), 5.0);
    EXPECT_DOUBLE_EQ(frames[frames.Size() - 1]["gpu"].GetDouble(), static_cast<double>(reported - 1));
}

TEST_F(profiler_test, release_during_an_unanswered_upload_is_prompt_and_its_late_answer_is_harmless) {
    // Every request stays unanswered, so the first upload is still pending when the profiler is
    // released.
    server.answer_by_default(scripted_response{204, {}, {}, peer_fault::never_answer});
    auto profiler = make_profiler(100);
    profiler->start("session-9", false);
    profiler->collect_frame_data(0.016f, 1.0f, 0.0f);
    ASSERT_TRUE(server.wait_for_requests(1, 20s));

    // A weak_ptr, so expiry can be observed without keeping the profiler alive.
    std::weak_ptr<unix_profiler> const watched = profiler;
    profiler_holder::destroy();
    EXPECT_FALSE(watched.expired()) << "the test still holds it";
    profiler.reset();
    EXPECT_TRUE(watched.expired());
    // The upload ends only with its 30-second stall limit, and its answer
    // would then be queued: the release did not wait for it.
    EXPECT_EQ(cvl_tick(), corvelin::error::no_callback_to_call);

    // The pending upload's answer, when it comes, finds no profiler.
    unix_profiler::report_profiling_submission_result(corvelin::http_comm::http_response<void>{});
    EXPECT_TRUE(logs.contains("profiling data didn't get sent, http code: [0], TraceID: "));
}

TEST_F(profiler_test, released_last_on_its_own_upload_thread_it_still_ends_cleanly) {
    // A host whose log callback reaches the profiler can hold the last
    // reference while shutdown drops the holder's: the profiler then dies on
    // its own upload thread, which must carry on without joining itself.
    reference_held_by_log_callback held("send profiling data", [] { return profiler_holder::get(); });
    make_profiler(100)->start("session-9", false);
    ASSERT_TRUE(held.wait_until_held(10s));
    profiler_holder::destroy();
    held.let_go();
    // Let go after the holder's destroy, so the last reference is dropped on the upload thread
    // while that turn is still under way.
    ASSERT_TRUE(server.wait_for_requests(1, 20s)) << "the turn that was under way still uploads";
    std::this_thread::sleep_for(300ms);  // lets the detached thread finish before the process ends
    // Exactly one request: the upload under way finishes, and no later turn starts once the
    // profiler is gone.
    EXPECT_EQ(server.request_count(), 1u);
}

// A stack overflow on a profiler thread must still reach the crash handler.
TEST_F(profiler_test, its_threads_run_on_an_alternate_signal_stack) {
    auto const before = thread_ids();
    // A period of 100000 ms keeps the upload thread waiting, so both threads are alive while they
    // are signalled.
    auto const profiler = make_profiler(100000);
    profiler->start("session-9", false);  // the GPU switch is on: sampler and upload thread
    auto const started = started_since(before);
    ASSERT_EQ(started.size(), 2u);
    std::this_thread::sleep_for(100ms);  // past the top of their entry points

    struct sigaction probe {};
    probe.sa_handler = &probe_signal_stack;
    sigemptyset(&probe.sa_mask);
    // SA_RESTART lets a system call interrupted by the probe resume afterwards.
    probe.sa_flags = SA_RESTART;
    struct sigaction previous {};
    ASSERT_EQ(::sigaction(SIGUSR1, &probe, &previous), 0);
    for (pid_t const id : started) {
        // tgkill aims SIGUSR1 at one thread, so the handler runs on that thread and reports that
        // thread's signal stack.
        ASSERT_EQ(::syscall(SYS_tgkill, ::getpid(), id, SIGUSR1), 0);
    }
    auto const deadline = clock_type::now() + 5s;
    // Waits up to five seconds for both handlers to run.
    while (probed_threads.load() < 2 && clock_type::now() < deadline) {
        std::this_thread::sleep_for(2ms);
    }
    profiler->suspend();
    ::sigaction(SIGUSR1, &previous, nullptr);
    EXPECT_EQ(probed_threads.load(), 2);
    EXPECT_EQ(probed_with_signal_stack.load(), 2);
}

TEST(dynamic_profiler, answers_that_this_platform_has_no_symbol_profiling) {
    unix_profiler profiler;
    std::uint64_t tick = 7;
    double value = 1.5;
    std::vector<cvl_game_symbol> const symbols{{"game.so", 0x1000, "Tick"}};
    std::vector<cvl_game_variable> const variables{{0x2000, 8, "frame"}};
    EXPECT_EQ(profiler.start_dynamic_profiler(true), corvelin::error::dynamic_profiler_unavailable);
    // The call fails, and the output arguments must keep their prior values, 7 and 1.5.
    EXPECT_EQ(profiler.get_symbol_data("Tick", tick, value), corvelin::error::dynamic_profiler_unavailable);
    EXPECT_EQ(tick, 7u);
    EXPECT_EQ(value, 1.5);
    EXPECT_EQ(profiler.set_symbols_to_profile(symbols), corvelin::error::dynamic_profiler_unavailable);
    EXPECT_EQ(profiler.set_variables_to_profile("module", variables), corvelin::error::dynamic_profiler_unavailable);
    // Unlike the other entry points, this one returns success even though nothing is instrumented.
    EXPECT_EQ(profiler.enter_dynamic_instrumentation_data({}, symbols, variables), corvelin::error::success);
    EXPECT_FALSE(profiler.check_pdb_match("module", "guid", 1));
    EXPECT_TRUE(profiler.get_modules_base_addresses().empty());
    // Two separate profilers return a reference to the same empty container.
    EXPECT_EQ(&profiler.get_modules_base_addresses(), &unix_profiler().get_modules_base_addresses());
    EXPECT_EQ(profiler.get_microprofile_tick(), 0u);
    EXPECT_TRUE(profiler.get_instrumented_symbols().empty());
    EXPECT_TRUE(profiler.get_instrumented_vars().empty());
}

}  // namespace
