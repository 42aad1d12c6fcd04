#include "diagnostics/unix_basic_profiler.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <fstream>
#include <mutex>
#include <sstream>
#include <utility>

#include "config/settings.h"
#include "foundation/c_boundary.h"
#include "foundation/library_thread.h"
#include "foundation/thread_utils.h"

namespace corvelin::profiler {

namespace {

// A sample every tenth turn: the thread looks at its flag ten times a period.
constexpr std::uint32_t turns_per_period = 10;
constexpr std::size_t counters_used = unix_basic_profiler::softirq + 1;

// The counters of the first line of /proc/stat (the aggregate of every
// processor) after its 5-character label, as far as they read as numbers.
// The kernel keeps them as unsigned 64-bit ticks; a narrower type would
// overflow on a machine with many cores or a long uptime.
std::size_t read_cpu_counters(std::string const& path, std::array<std::uint64_t, counters_used>& counters) {
    std::ifstream file(path);
    std::string line;
    if (!std::getline(file, line) || line.size() < 5) {
        return 0;
    }
    std::istringstream numbers(line.substr(5));
    std::size_t read = 0;
    while (read < counters.size() && numbers >> counters[read]) {
        ++read;
    }
    return read;
}

// The number after the key of the 7th line of /proc/meminfo, in KiB. The line
// is taken by its position, whatever its key; 0 when it cannot be read.
std::uint64_t read_seventh_meminfo_kib(std::string const& path) {
    std::ifstream file(path);
    std::string line;
    for (int i = 0; i < 7; ++i) {
        if (!std::getline(file, line)) {
            return 0;
        }
    }
    std::istringstream words(line);
    std::string key;
    std::uint64_t kib = 0;
    if (!(words >> key >> kib)) {
        return 0;
    }
    return kib;
}

}  // namespace

class unix_basic_profiler::sampler_state {
public:
    explicit sampler_state(proc_files files) : files_(std::move(files)) {}

    std::atomic<std::uint64_t> gathering_period_ms{default_gathering_period_ms};

    void collect_cpu() {
        std::array<std::uint64_t, counters_used> counters{};
        if (read_cpu_counters(files_.stat, counters) < counters_used) {
            return;  // not the kernel's format: keep the last figure
        }
        std::uint64_t const busy = counters[user] + counters[nice] + counters[system] + counters[irq] + counters[softirq];
        std::uint64_t const total = busy + counters[idle] + counters[iowait];
        std::lock_guard<std::mutex> lock(figures_mutex_);
        // iowait may run backwards, so the total need not have grown with
        // the busy ticks: such a sample has no meaningful ratio.
        if (busy <= previous_busy_ || total <= previous_total_) {
            return;
        }
        double const usage = static_cast<double>(busy - previous_busy_) /
                             static_cast<double>(total - previous_total_) * 100.0;
        cpu_usage_ = static_cast<float>(std::min(usage, 100.0));
        previous_busy_ = busy;
        previous_total_ = total;
    }

    void collect_memory() {
        std::uint64_t const bytes = read_seventh_meminfo_kib(files_.meminfo) * 1024;
        std::lock_guard<std::mutex> lock(figures_mutex_);
        memory_bytes_ = bytes;
    }

    sampled_figures figures() const {
        std::lock_guard<std::mutex> lock(figures_mutex_);
        return {cpu_usage_, memory_bytes_};
    }

    // The thread's entry: nothing may leave it, the game would end.
    void run(running_flag& running) noexcept {
        library_thread const entry;
        guarded_call("profiler sampling thread", [this, &running] {
            std::uint32_t turn = turns_per_period;  // the first sample comes at once
            while (running.is_set()) {
                if (turn >= turns_per_period) {
                    collect_cpu();
                    collect_memory();
                    turn = 0;
                }
                running.nap(std::chrono::milliseconds(gathering_period_ms.load() / turns_per_period));
                ++turn;
            }
        });
    }

private:
    proc_files const files_;
    mutable std::mutex figures_mutex_;
    float cpu_usage_ = 0.0f;
    std::uint64_t memory_bytes_ = 0;
    // Kept across pauses: the first sample after one covers the whole pause.
    std::uint64_t previous_busy_ = 0;
    std::uint64_t previous_total_ = 0;
};

unix_basic_profiler::unix_basic_profiler(proc_files files)
    : sampler_(std::make_shared<sampler_state>(std::move(files))) {}

unix_basic_profiler::~unix_basic_profiler() { suspend_basic_profiler(); }

error::code unix_basic_profiler::start_basic_profiler() {
    std::thread previous = replace_sampler();
    join_unless_current(previous);
    return error::success;
}

error::code unix_basic_profiler::suspend_basic_profiler() {
    std::thread previous = retire_sampler();
    join_unless_current(previous);
    return error::success;
}

std::thread unix_basic_profiler::replace_sampler() {
    auto run = std::make_shared<running_flag>();
    run->set();
    std::lock_guard<std::mutex> lock(sampler_thread_mutex_);
    std::thread next([sampler = sampler_, run] { sampler->run(*run); });
    if (sampler_run_) {
        sampler_run_->clear();
    }
    sampler_run_ = std::move(run);
    std::swap(sampling_thread_, next);
    return next;
}

std::thread unix_basic_profiler::retire_sampler() {
    std::lock_guard<std::mutex> lock(sampler_thread_mutex_);
    if (sampler_run_) {
        sampler_run_->clear();
        sampler_run_.reset();
    }
    return std::move(sampling_thread_);
}

error::code unix_basic_profiler::collect_cpu_usage() {
    sampler_->collect_cpu();
    return error::success;
}

error::code unix_basic_profiler::collect_memory_usage() {
    sampler_->collect_memory();
    return error::success;
}

error::code unix_basic_profiler::collect_basic_frame_data(float frame_time, float gpu_render_time,
                                                          float game_thread_time) {
    frame_time_.store(frame_time, std::memory_order_relaxed);
    gpu_render_time_.store(gpu_render_time, std::memory_order_relaxed);
    game_thread_time_.store(game_thread_time, std::memory_order_relaxed);
    return error::success;
}

error::code unix_basic_profiler::set_gathering_period(std::uint64_t milliseconds) {
    sampler_->gathering_period_ms.store(milliseconds);
    return error::success;
}

std::uint64_t unix_basic_profiler::get_gathering_period() const { return sampler_->gathering_period_ms.load(); }

float unix_basic_profiler::get_current_cpu_usage() const { return sampler_->figures().cpu_usage; }

std::uint64_t unix_basic_profiler::get_current_mem_usage() const { return sampler_->figures().memory_bytes; }

std::uint64_t unix_basic_profiler::get_current_mem_usage_kb() const { return get_current_mem_usage() / 1024; }

sampled_figures unix_basic_profiler::get_sampled_figures() const { return sampler_->figures(); }

float unix_basic_profiler::get_current_gpu_render_time() const {
    return gpu_render_time_.load(std::memory_order_relaxed);
}

float unix_basic_profiler::get_current_game_thread_time() const {
    return game_thread_time_.load(std::memory_order_relaxed);
}

float unix_basic_profiler::get_current_frame_time() const { return frame_time_.load(std::memory_order_relaxed); }

std::int64_t unix_basic_profiler::get_current_cpu_usage_time(cpu_time field) const { return field; }

bool unix_basic_profiler::is_profiler_config_active() {
    return enable_cpu_profiling::get() || enable_memory_profiling::get() || enable_gpu_profiling::get() ||
           enable_battery_profiling::get();
}

}  // namespace corvelin::profiler
