// What the game thread pays per call for the two per-frame entry points:
// cvl_update_profiling_basic_data while profiling runs, and
// cvl_collect_log_streaming_data with a 100-byte line while streaming runs,
// each next to a plain mutex-guarded vector push of the same record.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "command_line.h"
#include "config/settings.h"
#include "corvelin/corvelin_core.h"
#include "diagnostics/instrumentation_data.h"
#include "diagnostics/log_streamer.h"
#include "diagnostics/unix_profiler.h"
#include "foundation/singleton.h"

namespace {

using clock_type = std::chrono::steady_clock;

constexpr int calls_per_batch = 100;
constexpr int batches = 20000;  // two million calls per entry point
constexpr int warm_up_batches = 1000;

struct per_call {
    double p50_ns;
    double p99_ns;
    double mean_ns;
};

// Times batches of calls: one clock read per batch keeps the clock's own
// cost out of each call's figure.
per_call measure(std::function<void(int)> const& call) {
    for (int i = 0; i < warm_up_batches * calls_per_batch; ++i) {
        call(i);
    }
    std::vector<double> samples;
    samples.reserve(batches);
    auto const all = clock_type::now();
    for (int batch = 0; batch < batches; ++batch) {
        auto const start = clock_type::now();
        for (int i = 0; i < calls_per_batch; ++i) {
            call(batch * calls_per_batch + i);
        }
        samples.push_back(std::chrono::duration<double, std::nano>(clock_type::now() - start).count() /
                          calls_per_batch);
    }
    double const mean =
        std::chrono::duration<double, std::nano>(clock_type::now() - all).count() / (batches * calls_per_batch);
    std::sort(samples.begin(), samples.end());
    return {samples[samples.size() / 2], samples[samples.size() * 99 / 100], mean};
}

// The floor: what keeping one record under a lock costs at the least. Like
// the library's buffers it is bounded, so it never reallocates forever.
template <class Record>
class guarded_vector {
public:
    void push(Record record) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (records_.size() >= 100000) {
            records_.clear();
        }
        records_.push_back(std::move(record));
    }

private:
    std::mutex mutex_;
    std::vector<Record> records_;
};

void print_row(char const* name, per_call const& library, per_call const& floor) {
    std::printf("%-44s %9.1f ns %9.1f ns %9.1f ns   | floor %6.1f / %6.1f / %6.1f ns\n", name, library.p50_ns,
                library.p99_ns, library.mean_ns, floor.p50_ns, floor.p99_ns, floor.mean_ns);
}

constexpr char const usage[] =
    "usage: bench_frame_reporting [--help]\n"
    "What the game thread pays per call for cvl_update_profiling_basic_data and\n"
    "cvl_collect_log_streaming_data, next to a mutex-guarded vector push of the\n"
    "same record. Prints figures; holds no target.\n";

}  // namespace

int main(int argc, char** argv) {
    if (int const status = bench_command_line::help_or_nothing(argc, argv, usage); status >= 0) {
        return status;
    }
    using profiler_holder = corvelin::singleton<corvelin::profiler::unix_profiler>;
    using streamer_holder = corvelin::singleton<corvelin::log_streamer::service>;

    // Profiling as the backend's web configuration usually sets it; no upload
    // comes during the run.
    corvelin::enable_cpu_profiling::set(true);
    corvelin::enable_memory_profiling::set(true);
    corvelin::enable_gpu_profiling::set(true);
    corvelin::session_id::set("bench-session");
    auto const profiler = profiler_holder::create();
    profiler->set_send_period(24ull * 3600 * 1000);
    if (cvl_start_profiling() != 0) {
        std::fprintf(stderr, "profiling did not start\n");
        return 1;
    }
    per_call const frames = measure([](int i) { cvl_update_profiling_basic_data(0.016f, 0.01f * (i & 7), 0.012f); });
    guarded_vector<corvelin::types::frame_data_point> frame_floor;
    per_call const frames_floor = measure([&](int i) {
        corvelin::types::frame_data_point frame;
        frame.cpu = 12.5f;
        frame.frametime = 16.0f;
        frame.gpu = 0.01f * (i & 7);
        frame.memory = 2048;
        frame_floor.push(std::move(frame));
    });
    cvl_stop_profiling();
    profiler_holder::destroy();

    // Streaming runs, but without a playtest nothing is uploaded: the buffer
    // fills to its cap and then drops its oldest line per new one, the
    // steady state of a long session.
    std::string const line(100, 'x');
    streamer_holder::create()->start();
    per_call const logs = measure([&](int) { cvl_collect_log_streaming_data(line.c_str()); });
    guarded_vector<std::string> line_floor;
    per_call const logs_floor = measure([&](int) { line_floor.push(std::string(line.c_str())); });
    if (auto const streamer = streamer_holder::get()) {
        streamer_holder::destroy();
        streamer->stop_and_wait();
    }

    std::printf("%-44s %12s %12s %12s   | %s\n", "per call, game thread", "p50", "p99", "mean",
                "mutex-guarded vector push p50 / p99 / mean");
    print_row("cvl_update_profiling_basic_data (profiling)", frames, frames_floor);
    print_row("cvl_collect_log_streaming_data (100 bytes)", logs, logs_floor);
    std::printf("(%d calls per entry point, timed in batches of %d)\n", batches * calls_per_batch, calls_per_batch);
    return 0;
}
