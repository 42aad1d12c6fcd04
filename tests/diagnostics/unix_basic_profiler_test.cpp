/*
 * Checks unix_basic_profiler, which turns the aggregate cpu line of a stat file into a load
 * percentage and one meminfo line into a memory figure, and keeps engine frame timings. Each
 * fixture test points a proc_files pair at files in a scratch directory, rewrites them between
 * collect calls, and reads back the figures. The CPU figure is measured against the last sample
 * whose busy ticks changed. Unreadable input keeps the previous figure while collect still reports
 * success. The threaded tests start the sampler with a period, check that it samples at once and
 * then a full period later, and check that a stop does not wait out a long turn.
 */
#include "diagnostics/unix_basic_profiler.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "config/settings.h"
#include "support/scratch_dir.h"

namespace {

using namespace std::chrono_literals;
using corvelin::profiler::proc_files;
using corvelin::profiler::unix_basic_profiler;
using corvelin::test::scratch_dir;
using clock_type = std::chrono::steady_clock;

// A meminfo whose 7th line carries `kib` under a key that is not the usual
// one: the line counts by its position.
std::string meminfo_with_seventh(std::string const& seventh) {
    // Six fixed lines come before `seventh` and one follows, so only the line's position, not its
    // key, can mark it as the memory line.
    return "MemTotal: 16000000 kB\nMemFree: 1 kB\nMemAvailable: 2 kB\nBuffers: 3 kB\nCached: 4 kB\n"
           "SwapCached: 5 kB\n" +
           seventh + "\nInactive: 6 kB\n";
}

class basic_profiler_files : public ::testing::Test {
protected:
    void write_stat(std::string const& first_line) {
        // A per-core line and an intr line follow the first line, so only the aggregate first line
        // can feed the figure.
        scratch_dir::write_file(files.stat, first_line + "\ncpu0 1 2 3 4 5 6 7 8 9 10\nintr 1\n");
    }
    void write_meminfo(std::string const& content) { scratch_dir::write_file(files.meminfo, content); }

    scratch_dir dir;
    // Declared after `dir`, so the scratch directory exists when these two paths are built from
    // it.
    proc_files files{dir / "stat", dir / "meminfo"};
};

TEST_F(basic_profiler_files, processor_load_is_the_busy_share_of_the_ticks_since_the_last_change) {
    unix_basic_profiler sampler(files);
    // busy = user + nice + system + irq + softirq; steal and guests are not counted.
    write_stat("cpu  100 20 80 700 100 0 0 999 999 999");
    ASSERT_EQ(sampler.collect_cpu_usage(), corvelin::error::success);
    EXPECT_FLOAT_EQ(sampler.get_current_cpu_usage(), 20.0f) << "first sample: the average since boot";

    write_stat("cpu  100 20 80 900 100 0 0 999 999 999");  // only idle grew
    sampler.collect_cpu_usage();
    // Busy ticks did not change, so the figure stays at 20 and the first sample stays the
    // reference point.
    EXPECT_FLOAT_EQ(sampler.get_current_cpu_usage(), 20.0f);

    // Measured from the first sample: the one in between changed nothing.
    write_stat("cpu  150 20 130 950 100 10 40 999 999 999");
    sampler.collect_cpu_usage();
    // Busy ticks are now 150 + 20 + 130 + 10 + 40 = 350 and the total is 350 + 950 + 100 = 1400.
    // Against the first sample's 200 and 1000, that is 150 busy ticks in 400.
    EXPECT_FLOAT_EQ(sampler.get_current_cpu_usage(), 37.5f);  // 150 busy of 400 ticks
}

TEST_F(basic_profiler_files, iowait_running_backwards_never_yields_more_than_100_percent) {
    unix_basic_profiler sampler(files);
    write_stat("cpu  100 20 80 700 100 0 0 0 0 0");
    sampler.collect_cpu_usage();
    // Busy rises to 300 while the total stays 1000, so there is no tick growth to divide by and
    // the 20 % figure stays.
    write_stat("cpu  200 20 80 700 0 0 0 0 0 0");  // busy grew, the total did not
    sampler.collect_cpu_usage();
    EXPECT_FLOAT_EQ(sampler.get_current_cpu_usage(), 20.0f);
    write_stat("cpu  200 20 80 700 10 0 0 0 0 0");  // 100 busy ticks in a total grown by 10
    sampler.collect_cpu_usage();
    // Measured from the first sample, busy grew by 100 and the total by 10; the expected figure is
    // capped at 100.
    EXPECT_FLOAT_EQ(sampler.get_current_cpu_usage(), 100.0f);
}

TEST_F(basic_profiler_files, counters_beyond_32_bits_are_read_whole) {
    unix_basic_profiler sampler(files);
    // Busy is 1e10 and the total 4e10, both beyond 2^32, so 25 % is reached only if the counters
    // are not cut to 32 bits.
    write_stat("cpu  5000000000 0 5000000000 30000000000 0 0 0 0 0 0");
    sampler.collect_cpu_usage();
    EXPECT_FLOAT_EQ(sampler.get_current_cpu_usage(), 25.0f);
    write_stat("cpu  9000000000 0 9000000000 30000000000 0 0 0 0 0 0");
    sampler.collect_cpu_usage();
    // Busy and total both grow by 8e9, so every new tick was busy.
    EXPECT_FLOAT_EQ(sampler.get_current_cpu_usage(), 100.0f);
}

TEST_F(basic_profiler_files, unreadable_processor_samples_keep_the_last_figure) {
    unix_basic_profiler sampler(files);
    write_stat("cpu  100 20 80 700 100 0 0 0 0 0");
    sampler.collect_cpu_usage();
    ASSERT_FLOAT_EQ(sampler.get_current_cpu_usage(), 20.0f);

    // An empty line, a lone "cpu", six counters and a non-numeric field each still return success
    // and leave 20 %.
    for (char const* line : {"", "cpu", "cpu  200 20 80 700 100 0",  // six counters
                             "cpu  200 20 80 x 100 0 0"}) {
        SCOPED_TRACE(line);
        write_stat(line);
        EXPECT_EQ(sampler.collect_cpu_usage(), corvelin::error::success);
        EXPECT_FLOAT_EQ(sampler.get_current_cpu_usage(), 20.0f);
    }
    scratch_dir::write_file(files.stat, "");
    // The file is written and then removed, so the read that follows finds no stat file at all.
    std::filesystem::remove(files.stat);
    sampler.collect_cpu_usage();
    EXPECT_FLOAT_EQ(sampler.get_current_cpu_usage(), 20.0f);

    // The sums of the first sample still hold.
    write_stat("cpu  150 20 80 750 100 0 0 0 0 0");
    sampler.collect_cpu_usage();
    // Busy is 250 and the total 1100; against the first sample's 200 and 1000 that is 50 of 100,
    // which shows that the rejected reads moved no sums.
    EXPECT_FLOAT_EQ(sampler.get_current_cpu_usage(), 50.0f);
}

TEST_F(basic_profiler_files, memory_is_the_seventh_meminfo_line_in_kib_whatever_its_key) {
    struct memory_case {
        char const* name;
        std::string content;
        std::uint64_t bytes;
    };
    memory_case const cases[] = {
        {"any key", meminfo_with_seventh("Whatever: 2048 kB"), 2097152},
        {"beyond 32 bits", meminfo_with_seventh("Active: 8589934592 kB"), 8589934592ull * 1024},
        {"six lines", "a: 1\nb: 2\nc: 3\nd: 4\ne: 5\nf: 6\n", 0},
        {"no number", meminfo_with_seventh("Active: kB"), 0},
    };
    for (auto const& memory : cases) {
        SCOPED_TRACE(memory.name);
        // A new sampler for each case, so a figure left by the previous case cannot pass for this
        // one's.
        unix_basic_profiler sampler(files);
        write_meminfo(memory.content);
        EXPECT_EQ(sampler.collect_memory_usage(), corvelin::error::success);
        EXPECT_EQ(sampler.get_current_mem_usage(), memory.bytes);
        EXPECT_EQ(sampler.get_current_mem_usage_kb(), memory.bytes / 1024);
    }
    // A meminfo path that does not exist leaves the memory figure at zero.
    unix_basic_profiler missing_file({dir / "stat", dir / "no-such-meminfo"});
    missing_file.collect_memory_usage();
    EXPECT_EQ(missing_file.get_current_mem_usage(), 0u);
}

// Waits, a generous while at most, until `done`.
bool eventually(std::function<bool()> const& done) {
    // Polls every 2 ms for up to 20 s, then checks one last time, so a condition met right at the
    // deadline still counts.
    auto const deadline = clock_type::now() + 20s;
    while (!done() && clock_type::now() < deadline) {
        std::this_thread::sleep_for(2ms);
    }
    return done();
}

// A gathering period of 1000 s: a turn of 100 s, which only the first
// sample and a stop can cut short.
constexpr std::uint64_t endless_period_ms = 1000000;

TEST_F(basic_profiler_files, sampler_samples_at_once_and_a_stop_cuts_its_turn_short) {
    write_stat("cpu  100 20 80 700 100 0 0 0 0 0");
    write_meminfo(meminfo_with_seventh("Active: 2048 kB"));
    unix_basic_profiler sampler(files);
    ASSERT_EQ(sampler.set_gathering_period(endless_period_ms), corvelin::error::success);
    ASSERT_EQ(sampler.start_basic_profiler(), corvelin::error::success);
    // A nonzero memory figure shows the first sample has landed, well before a 1000-second period
    // could elapse.
    ASSERT_TRUE(eventually([&] { return sampler.get_current_mem_usage() != 0; }))
        << "the first sample is taken without waiting";
    EXPECT_FLOAT_EQ(sampler.get_current_cpu_usage(), 20.0f);

    auto const stopping = clock_type::now();
    EXPECT_EQ(sampler.suspend_basic_profiler(), corvelin::error::success);
    // The 30-second bound is far below the turn's length, so passing shows the stop interrupted
    // the wait.
    EXPECT_LT(clock_type::now() - stopping, 30s) << "the stop waited for the 100-second turn";
    // A second start while the first sampler ran is a restart, not an abort.
    EXPECT_EQ(sampler.start_basic_profiler(), corvelin::error::success);
    EXPECT_EQ(sampler.start_basic_profiler(), corvelin::error::success);
}

TEST_F(basic_profiler_files, sampler_samples_again_a_full_period_after_the_first) {
    write_stat("cpu  100 20 80 700 100 0 0 0 0 0");
    write_meminfo(meminfo_with_seventh("Active: 2048 kB"));
    unix_basic_profiler sampler(files);
    // A 600 ms period, which get_gathering_period must report back unchanged.
    ASSERT_EQ(sampler.set_gathering_period(600), corvelin::error::success);
    EXPECT_EQ(sampler.get_gathering_period(), 600u);

    // Taken before the start: a loaded machine can only lengthen what is
    // measured from it.
    auto const started = clock_type::now();
    ASSERT_EQ(sampler.start_basic_profiler(), corvelin::error::success);
    ASSERT_TRUE(eventually([&] { return sampler.get_current_mem_usage() != 0; }));
    EXPECT_FLOAT_EQ(sampler.get_current_cpu_usage(), 20.0f);

    write_stat("cpu  150 20 130 950 100 10 40 0 0 0");
    // The new stat values become visible only at the second sample, giving 37.5 % as traced in the
    // first test.
    ASSERT_TRUE(eventually([&] { return sampler.get_current_cpu_usage() != 20.0f; })) << "sampling goes on";
    EXPECT_FLOAT_EQ(sampler.get_current_cpu_usage(), 37.5f);
    EXPECT_GE(clock_type::now() - started, 600ms) << "the second sample came before its period";
}

TEST(basic_profiler, samples_this_machine_and_a_sampler_never_started_stops_at_once) {
    // This sampler uses the default files and is never started; stopping it must not wait out a
    // turn of a thread that never ran.
    unix_basic_profiler never_started;
    never_started.set_gathering_period(endless_period_ms);
    auto const stopping = clock_type::now();
    EXPECT_EQ(never_started.suspend_basic_profiler(), corvelin::error::success);
    EXPECT_LT(clock_type::now() - stopping, 30s) << "the stop waited for a turn of a thread that never ran";

    unix_basic_profiler sampler;
    // Reads the real system files, so the checks here are only the ranges any live machine
    // satisfies.
    sampler.collect_cpu_usage();
    sampler.collect_memory_usage();
    EXPECT_GT(sampler.get_current_cpu_usage(), 0.0f);
    EXPECT_LE(sampler.get_current_cpu_usage(), 100.0f);
    EXPECT_GT(sampler.get_current_mem_usage_kb(), 0u);
}

TEST(basic_profiler, engine_timings_are_kept_unscaled) {
    unix_basic_profiler sampler;
    // Frame time, GPU render time and game thread time come back exactly as given, with no change
    // of unit.
    EXPECT_EQ(sampler.collect_basic_frame_data(0.016f, 7.5f, 3.25f), corvelin::error::success);
    EXPECT_FLOAT_EQ(sampler.get_current_frame_time(), 0.016f);
    EXPECT_FLOAT_EQ(sampler.get_current_gpu_render_time(), 7.5f);
    EXPECT_FLOAT_EQ(sampler.get_current_game_thread_time(), 3.25f);
    EXPECT_EQ(sampler.get_current_cpu_usage_time(unix_basic_profiler::softirq), 6);
}

TEST(basic_profiler, any_of_the_four_profiling_switches_activates_it_but_microprofile_does_not) {
    // Microprofile on its own leaves the profiler inactive; each of the four switches is then
    // turned on alone and reset, so the cases do not overlap.
    corvelin::enable_microprofile::set(true);
    EXPECT_FALSE(unix_basic_profiler::is_profiler_config_active());
    for (auto* profiling_switch : {&corvelin::enable_cpu_profiling::value, &corvelin::enable_memory_profiling::value,
                                   &corvelin::enable_gpu_profiling::value, &corvelin::enable_battery_profiling::value}) {
        profiling_switch->set(true);
        EXPECT_TRUE(unix_basic_profiler::is_profiler_config_active());
        profiling_switch->set(false);
    }
    // This GPU override stays set when the test ends.
    corvelin::enable_gpu_profiling::local_config_value.set(true);
    EXPECT_TRUE(unix_basic_profiler::is_profiler_config_active()) << "a local override counts";
}

}  // namespace
