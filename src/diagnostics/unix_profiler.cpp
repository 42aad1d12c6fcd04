#include "diagnostics/unix_profiler.h"

#include <array>
#include <atomic>
#include <chrono>
#include <deque>
#include <exception>
#include <iterator>
#include <mutex>
#include <optional>
#include <utility>

#include "config/settings.h"
#include "diagnostics/instrumentation_data.h"
#include "diagnostics/submit_profiling_data.h"
#include "foundation/c_boundary.h"
#include "foundation/library_thread.h"
#include "foundation/log.h"
#include "foundation/running_flag.h"
#include "foundation/thread_utils.h"
#include "foundation/time_manip.h"
#include "http_comm/common.h"
#include "http_comm/curl_http_worker.h"
#include "http_comm/request_sender.h"

namespace corvelin::profiler {

namespace {

// An upload every hundredth turn: the thread looks at its flag a hundred
// times a period, so a stop never waits for a whole period.
constexpr std::uint32_t turns_per_period = 100;

}  // namespace

class unix_profiler::upload_shared {
public:
    std::atomic<std::uint64_t> send_period_ms{default_send_period_ms};
    // An upload has been handed over and its answer has not come yet. It
    // outlives the run that sent it.
    std::atomic<bool> in_flight{false};
};

class unix_profiler::upload_run {
public:
    upload_run(std::string session_id, std::shared_ptr<upload_shared> shared)
        : shared_(std::move(shared)),
          session_id_(std::move(session_id)),
          timestamp_start_(get_time_ms_now_iso8601_utc()) {}

    running_flag running;

    // True when it begins a run of drops of the oldest frames.
    bool append(types::frame_data_point&& frame) {
        std::lock_guard<std::mutex> lock(mutex_);
        bool drops_begin = false;
        if (frames_.size() >= max_kept_frames) {
            frames_.pop_front();
            drops_begin = !dropping_;
            dropping_ = true;
        }
        frames_.push_back(std::move(frame));
        return drops_begin;
    }

    // The lock is held only to take the frames, never while the body is built
    // and handed over: the game thread reports frames meanwhile, and the
    // sender logs, so the host's log callback may report one on this thread.
    void send() {
        log::global_log.log(log::verbose, "send profiling data");
        bool const switch_on = unix_basic_profiler::is_profiler_config_active();
        std::string next_period_start = get_time_ms_now_iso8601_utc();
        std::optional<types::instrumentation_data> upload;
        std::deque<types::frame_data_point> taken;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Marked before the hand-over, since the answer may arrive before
            // the sender returns; a refusal takes it back.
            if (!shared_->in_flight.exchange(true)) {
                upload.emplace();
                upload->session_id = session_id_;
                upload->timestamp_start = timestamp_start_;
                if (!switch_on) {
                    upload->frames.assign(frames_.begin(), frames_.end());
                }
            }
            // With every switch off the frames stay for the next turn.
            if (switch_on) {
                taken.swap(frames_);
                dropping_ = false;
            }
            timestamp_start_ = std::move(next_period_start);
        }
        if (!upload) {
            return;  // an earlier upload is unanswered: this period's frames are dropped
        }
        if (switch_on) {
            upload->frames.assign(std::make_move_iterator(taken.begin()), std::make_move_iterator(taken.end()));
        }
        hand_over(*upload);
    }

    // The thread's entry: nothing may leave it, the game would end. A failed
    // turn does not end the uploads.
    void run() noexcept {
        library_thread const entry;
        guarded_call("profiling upload thread", [this] {
            std::uint32_t turn = 0;  // the first upload comes one full period after the start
            auto turn_end = std::chrono::steady_clock::now();
            while (running.is_set()) {
                if (turn >= turns_per_period) {
                    guarded_call("profiling upload", [this] { send(); });
                    turn = 0;
                    turn_end = std::chrono::steady_clock::now();  // the next period begins after the upload
                }
                turn_end += std::chrono::milliseconds(shared_->send_period_ms.load() / turns_per_period);
                running.nap_until(turn_end);
                ++turn;
            }
        });
    }

private:
    // A refused hand-over gets no answer, so the mark must not stay: it
    // would stop every later upload.
    void hand_over(types::instrumentation_data const& upload) {
        using sender =
            http_comm::request_sender<http_comm_impl::curl, decltype(&http_comm::submit_profiling_data::assemble)>;
        error::code result = error::success;
        try {
            result = sender::send(base_url::get(), namespace_::get(), game_version_id::get(), api_key::get(), upload,
                                  &unix_profiler::report_profiling_submission_result);
        } catch (...) {
            shared_->in_flight.store(false);
            throw;
        }
        if (result != error::success) {
            shared_->in_flight.store(false);
        }
    }

    std::shared_ptr<upload_shared> const shared_;
    std::mutex mutex_;  // guards the members below
    std::string const session_id_;
    std::string timestamp_start_;
    std::deque<types::frame_data_point> frames_;
    bool dropping_ = false;
};

class unix_profiler::stopped_threads {
public:
    stopped_threads() = default;
    stopped_threads(stopped_threads const&) = delete;
    stopped_threads& operator=(stopped_threads const&) = delete;

    // A thread stopped from a host callback on itself ends once that returns.
    ~stopped_threads() {
        for (auto& thread : threads_) {
            try {
                join_unless_current(thread);
            } catch (std::exception const& failure) {
                log::global_log.log(log::error, "A profiler thread could not be joined: {}", failure.what());
                thread.detach();
            }
        }
    }

    void add(std::thread&& thread) {
        for (auto& slot : threads_) {
            if (!slot.joinable()) {
                slot = std::move(thread);
                return;
            }
        }
    }

private:
    // Room for every thread that one start can stop.
    std::array<std::thread, 4> threads_;
};

unix_profiler::unix_profiler(proc_files files)
    : unix_basic_profiler(std::move(files)), shared_(std::make_shared<upload_shared>()) {}

unix_profiler::~unix_profiler() { shut_down(); }

void unix_profiler::stop_locked(stopped_threads& stopped) {
    stopped.add(retire_sampler());
    suspend_dynamic_profiler();
    if (run_) {
        run_->running.clear();
        run_.reset();  // its frames go with it
    }
    stopped.add(std::move(upload_thread_));
}

std::shared_ptr<unix_profiler::upload_run> unix_profiler::current_run() {
    std::lock_guard<std::mutex> lock(control_mutex_);
    return run_;
}

error::code unix_profiler::start(std::string const& session_id, bool) {
    stopped_threads stopped;  // joined once the lock is released
    std::lock_guard<std::mutex> lock(control_mutex_);
    if (shut_down_) {
        return error::success;
    }
    // Assigning over a running thread would end the process. The stop also
    // drops the frames: those of the previous run are not this one's.
    stop_locked(stopped);
    if (is_profiler_config_active()) {
        stopped.add(replace_sampler());
    }
    auto run = std::make_shared<upload_run>(session_id, shared_);
    run->running.set();
    try {
        upload_thread_ = std::thread([run] { run->run(); });
    } catch (...) {
        stopped.add(retire_sampler());
        throw;
    }
    run_ = std::move(run);
    return error::success;
}

error::code unix_profiler::suspend() {
    stopped_threads stopped;
    std::lock_guard<std::mutex> lock(control_mutex_);
    stop_locked(stopped);
    return error::success;
}

error::code unix_profiler::shut_down() {
    stopped_threads stopped;
    std::lock_guard<std::mutex> lock(control_mutex_);
    shut_down_ = true;
    stop_locked(stopped);
    return error::success;
}

error::code unix_profiler::send() {
    if (auto const run = current_run()) {
        run->send();
    }
    return error::success;
}

void unix_profiler::collect_frame_data(float frame_seconds, float gpu_time, float game_thread_time) {
    bool const cpu = enable_cpu_profiling::get();
    bool const memory = enable_memory_profiling::get();
    bool const gpu = enable_gpu_profiling::get();
    if (!cpu && !memory && !gpu && !enable_battery_profiling::get()) {
        return;
    }
    auto const run = current_run();
    if (!run) {
        return;
    }
    float const frame_ms = frame_seconds * 1000.0f;
    collect_basic_frame_data(frame_ms, gpu_time, game_thread_time);
    types::frame_data_point frame;
    if (cpu || memory) {
        sampled_figures const figures = get_sampled_figures();
        frame.cpu = cpu ? figures.cpu_usage : 0.0f;
        frame.memory = memory ? figures.memory_bytes / 1024 : 0;
    }
    if (gpu) {
        frame.frametime = frame_ms;
        frame.gpu = gpu_time;
    }
    // Logged without the lock: the host's log callback may report a frame.
    if (run->append(std::move(frame))) {
        log::global_log.log(log::warning,
                            "profiling frames: more than {} since the last upload, dropping the oldest until the "
                            "next upload",
                            max_kept_frames);
    }
}

error::code unix_profiler::set_send_period(std::uint64_t milliseconds) {
    shared_->send_period_ms.store(milliseconds);
    return error::success;
}

void unix_profiler::report_profiling_submission_result(http_comm::http_response<void> const& response) {
    if (response.status == http_comm::submit_profiling_data::success_status) {
        log::global_log.log(log::verbose, "successfully sent profiling data, http code: [{}]", response.status);
    } else {
        log::global_log.log(log::warning, "profiling data didn't get sent, http code: [{}], TraceID: {}",
                            response.status, http_comm::get_last_header_value("X-Qv-Traceid", response.headers));
    }
    if (auto const profiler = singleton<unix_profiler>::get()) {
        profiler->shared_->in_flight.store(false);
    }
}

}  // namespace corvelin::profiler
