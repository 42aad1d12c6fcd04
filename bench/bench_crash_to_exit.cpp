// Time from a fault to the end of the crashing process, with the library's
// crash handler writing the dump and, side by side, the same host without a
// handler: what is left between the two is the handler's own cost. Each run
// is a fresh process of the tests' C host, which touches its heap, starts its
// threads, stamps the time and faults. Every dump must be read whole by
// minidump_stackwalk, every thread in it.

#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/scratch_dir.h"

namespace {

using namespace corvelin::test;

struct scenario {
    char const* name;
    int threads;
    int heap_mib;
    int runs;
    // For the p95 of the handler's runs less the p95 of the runs without.
    double target_p95_ms;
};

constexpr scenario scenarios[] = {
    {"20 threads, no heap", 20, 0, 60, 50.0},
    {"20 threads, 1 GiB heap", 20, 1024, 40, 50.0},
    {"20 threads, 4 GiB heap", 20, 4096, 30, 50.0},
    {"1000 threads, no heap", 1000, 0, 40, 150.0},
};

struct percentiles {
    double p50;
    double p95;
};

percentiles percentiles_of(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    auto const at = [&](int percent) { return samples[(samples.size() - 1) * percent / 100]; };
    return {at(50), at(95)};
}

// Fault to reaping, in milliseconds; negative when the host did not crash
// as planned. A host that ended before its fault (the machine's memory
// killer picks the largest process, and this one may hold 4 GiB) measured
// nothing and runs again.
double crash_ms(std::string const& scenario_name, std::string const& dumps, scenario const& row) {
    child_options options;
    options.environment = sanitizer_environment();
    options.timeout = std::chrono::milliseconds(60000);
    for (int attempt = 1;; ++attempt) {
        child_result const result = run_child(
            CORVELIN_CRASH_DRIVER,
            {scenario_name, dumps, "-", std::to_string(row.threads), std::to_string(row.heap_mib)}, options);
        std::size_t const stamp = result.output.find("driver fault_ns ");
        if (stamp == std::string::npos && attempt < 3) {
            std::fprintf(stderr, "%s: the host ended before its fault (signal %d, exit %d); again\n",
                         scenario_name.c_str(), result.end_signal, result.exit_code);
            continue;
        }
        if (!result.finished_in_time || stamp == std::string::npos || result.end_signal != SIGSEGV) {
            std::fprintf(stderr, "%s: the host did not crash as planned (in time %d, signal %d, exit %d)\n%s",
                         scenario_name.c_str(), result.finished_in_time, result.end_signal, result.exit_code,
                         result.output.c_str());
            return -1;
        }
        long long const fault_ns = std::atoll(result.output.c_str() + stamp + 16);
        return static_cast<double>(result.ended_ns - fault_ns) / 1e6;
    }
}

// The number of threads minidump_stackwalk walks in the dump; -1 when it
// cannot read it whole.
int walked_threads(std::filesystem::path const& dump) {
    child_options options;
    options.discard_errors = true;
    options.timeout = std::chrono::milliseconds(120000);
    child_result const walk = run_child(CORVELIN_MINIDUMP_TOOLS "/minidump_stackwalk", {dump.string()}, options);
    if (!walk.finished_in_time || walk.exit_code != 0) {
        return -1;
    }
    std::istringstream lines(walk.output);
    std::regex const thread_line(R"(^Thread \d+( \(crashed\))?$)");
    int threads = 0;
    for (std::string line; std::getline(lines, line);) {
        threads += std::regex_match(line, thread_line) ? 1 : 0;
    }
    return threads;
}

}  // namespace

int main() {
    // A core file would time the kernel's core writer, not the handler.
    rlimit const no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    scratch_dir scratch;
    bool all_met = true;
    std::printf("fault to process end, ms      no handler       with handler     handler's share\n");
    std::printf("%-28s %7s %7s   %7s %7s   %7s (target)\n", "", "p50", "p95", "p50", "p95", "p95");
    for (scenario const& row : scenarios) {
        std::vector<double> without;
        std::vector<double> with;
        std::size_t dump_bytes = 0;
        // Alternating, so a busy moment of the machine weighs on both sides.
        for (int run = 0; run < row.runs; ++run) {
            std::string const dumps = scratch / ("dumps-" + std::to_string(run));
            double const bare = crash_ms("bench-unhandled", dumps, row);
            double const handled = crash_ms("bench", dumps, row);
            if (bare < 0 || handled < 0) {
                return 1;
            }
            std::filesystem::path const dump = std::filesystem::path(dumps) / "UE4Minidump.dmp";
            int const threads = walked_threads(dump);
            if (threads != row.threads) {
                std::fprintf(stderr, "%s, run %d: minidump_stackwalk read %d of %d threads\n", row.name, run,
                             threads, row.threads);
                return 1;
            }
            dump_bytes = std::filesystem::file_size(dump);
            std::filesystem::remove_all(dumps);
            without.push_back(bare);
            with.push_back(handled);
        }
        percentiles const bare = percentiles_of(without);
        percentiles const handled = percentiles_of(with);
        double const share = handled.p95 - bare.p95;
        bool const met = share <= row.target_p95_ms;
        all_met = all_met && met;
        std::printf("%-28s %7.1f %7.1f   %7.1f %7.1f   %7.1f (%.0f)%s   %d runs, dump %zu bytes\n", row.name,
                    bare.p50, bare.p95, handled.p50, handled.p95, share, row.target_p95_ms, met ? "" : " MISSED",
                    row.runs, dump_bytes);
        std::fflush(stdout);
    }
    return all_met ? 0 : 1;
}
