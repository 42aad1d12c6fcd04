#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "diagnostics/dynamic_profiler.h"
#include "diagnostics/unix_basic_profiler.h"
#include "foundation/error.h"
#include "foundation/singleton.h"
#include "http_comm/http_response.h"

namespace corvelin::profiler {

// Frames kept between two uploads; past it the oldest go first, so a host
// that reports frames while uploads fail cannot grow the process.
inline constexpr std::size_t max_kept_frames = 100000;

// Profiles a session: while it runs, every frame the engine reports becomes
// one record (processor load and memory from the sampler, frame and GPU
// times from the engine, each gated by its profiling switch), and a thread of
// its own uploads the records every send period. One upload at a time: while
// one has not been answered, later turns drop their frames.
//
// Every operation may come from any thread, a host callback on one of the
// profiler's own threads included: starts and stops are ordered under a lock
// that is held only to swap the threads, never while waiting for one or while
// a log line reaches the host.
class unix_profiler : public unix_basic_profiler,
                      public dynamic_profiler<debug_sym_information>,
                      public singleton<unix_profiler> {
public:
    static constexpr std::uint64_t default_send_period_ms = 10000;

    explicit unix_profiler(proc_files files = {});
    ~unix_profiler() override;

    // Profiles for the session from now on: the sampler starts when a
    // profiling switch is on, the collected frames start empty and the first
    // upload comes one full send period later. A profiler that already runs
    // is stopped first. The flag is not read. Always 0.
    error::code start(std::string const& session_id, bool);
    // Stops both threads, waiting for them, and discards the frames collected
    // since the last upload: no final upload. Always 0.
    error::code suspend();
    // The same for good: later starts do nothing. For the module's release,
    // while other users may still hold it.
    error::code shut_down();
    // One upload turn, as the upload thread runs it every send period.
    // Always 0.
    error::code send();
    // Records one frame while profiling runs and a switch is on; the frame
    // time is given in seconds and uploaded in milliseconds.
    void collect_frame_data(float frame_seconds, float gpu_time, float game_thread_time);
    // A running upload thread uses the new period from its next turn.
    error::code set_send_period(std::uint64_t milliseconds);

    // The upload's completion, on the host's thread inside cvl_tick: logs the
    // outcome and lets the held profiler upload again.
    static void report_profiling_submission_result(http_comm::http_response<void> const& response);

private:
    // What every upload thread shares: the send period and the in-flight mark.
    class upload_shared;
    // One run, from a start to the next stop: its frames and its thread's
    // flag. The thread holds its own reference.
    class upload_run;
    // Threads stopped under the lock, joined once it is released.
    class stopped_threads;

    // Stops both threads (without waiting) and drops the run. Under the lock.
    void stop_locked(stopped_threads& stopped);
    std::shared_ptr<upload_run> current_run();

    std::shared_ptr<upload_shared> const shared_;
    std::mutex control_mutex_;  // guards the three below
    std::shared_ptr<upload_run> run_;
    std::thread upload_thread_;
    bool shut_down_ = false;
};

}  // namespace corvelin::profiler
