#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "foundation/error.h"
#include "foundation/running_flag.h"

namespace corvelin::profiler {

// Where the sampler reads the kernel's figures.
struct proc_files {
    std::string stat = "/proc/stat";
    std::string meminfo = "/proc/meminfo";
};

// What the sampler took last, read as one.
struct sampled_figures {
    float cpu_usage = 0.0f;          // percent, 0 to 100
    std::uint64_t memory_bytes = 0;  // the figure of the 7th line of meminfo
};

// Samples the machine's processor load and memory use once per gathering
// period on a thread of its own, and keeps the latest frame timings that the
// engine reported. Both figures describe the whole machine, not the game.
class unix_basic_profiler {
public:
    // The counters of the aggregate line of /proc/stat, in the kernel's order.
    enum cpu_time : std::int64_t { user, nice, system, idle, iowait, irq, softirq, steal, guest, guest_nice };

    static constexpr std::uint64_t default_gathering_period_ms = 1000;

    explicit unix_basic_profiler(proc_files files = {});
    virtual ~unix_basic_profiler();

    unix_basic_profiler(unix_basic_profiler const&) = delete;
    unix_basic_profiler& operator=(unix_basic_profiler const&) = delete;

    // Samples at once, then once per gathering period until suspended. A
    // sampler that still runs is stopped first. Always 0.
    error::code start_basic_profiler();
    // Stops the sampling thread and waits for it (at most a tenth of a period
    // plus a sample). The figures keep their last values. Always 0.
    error::code suspend_basic_profiler();

    // One sample of /proc/stat or /proc/meminfo. Always 0.
    error::code collect_cpu_usage();
    error::code collect_memory_usage();
    // Keeps the three timings as given. Always 0.
    error::code collect_basic_frame_data(float frame_time, float gpu_render_time, float game_thread_time);

    // A running sampler uses a new period from its next turn. Always 0.
    error::code set_gathering_period(std::uint64_t milliseconds);
    std::uint64_t get_gathering_period() const;

    float get_current_cpu_usage() const;
    std::uint64_t get_current_mem_usage() const;
    std::uint64_t get_current_mem_usage_kb() const;
    sampled_figures get_sampled_figures() const;
    float get_current_gpu_render_time() const;
    float get_current_game_thread_time() const;
    float get_current_frame_time() const;
    std::int64_t get_current_cpu_usage_time(cpu_time field) const;

    // True while any of the CPU, memory, GPU or battery profiling switches is
    // on.
    static bool is_profiler_config_active();

protected:
    // Start and stop without the wait, for an owner that must not wait while
    // it holds a lock of its own (the sampler may be in the host's log
    // callback, which may call back in): each answers the thread it stopped,
    // if any, for the caller to join once it holds no lock.
    std::thread replace_sampler();
    std::thread retire_sampler();

private:
    // What the sampling threads use; each holds its own reference.
    class sampler_state;

    std::shared_ptr<sampler_state> sampler_;
    // Guards the two below; held only to swap them, never while joining.
    std::mutex sampler_thread_mutex_;
    // One per run, so that a sampler being stopped never sees the next run's
    // flag.
    std::shared_ptr<running_flag> sampler_run_;
    std::thread sampling_thread_;
    std::atomic<float> frame_time_{0.0f};
    std::atomic<float> gpu_render_time_{0.0f};
    std::atomic<float> game_thread_time_{0.0f};
};

}  // namespace corvelin::profiler
