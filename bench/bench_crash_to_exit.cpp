// Time from a fault to the end of the crashing process, with the library's
// crash handler writing the dump: a host of 20 threads, each run a fresh
// process, the fault time stamped by the host just before it faults.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/scratch_dir.h"

namespace {

constexpr int runs = 60;
constexpr char const* thread_count = "20";
constexpr double target_p95_ms = 300.0;

}  // namespace

int main() {
    using namespace corvelin::test;
    scratch_dir scratch;
    std::vector<double> samples_ms;
    std::size_t dump_bytes = 0;
    for (int run = 0; run < runs; ++run) {
        std::string const dumps = scratch / ("dumps-" + std::to_string(run));
        child_options options;
        options.environment = sanitizer_environment();
        child_result const result = run_child(CORVELIN_CRASH_DRIVER, {"bench", dumps, "-", thread_count}, options);
        std::size_t const stamp = result.output.find("driver fault_ns ");
        if (!result.finished_in_time || stamp == std::string::npos) {
            std::fprintf(stderr, "run %d: the host did not crash as planned\n%s", run, result.output.c_str());
            return 1;
        }
        long long const fault_ns = std::atoll(result.output.c_str() + stamp + 16);
        samples_ms.push_back(static_cast<double>(result.ended_ns - fault_ns) / 1e6);
        dump_bytes = std::filesystem::file_size(std::filesystem::path(dumps) / "UE4Minidump.dmp");
    }
    std::sort(samples_ms.begin(), samples_ms.end());
    auto const at = [&](int percent) { return samples_ms[(samples_ms.size() - 1) * percent / 100]; };
    std::printf("crash to process end, %s threads, %d runs (dump %zu bytes)\n", thread_count, runs, dump_bytes);
    std::printf("  p50 %8.1f ms\n  p95 %8.1f ms (target under %.0f ms)\n  max %8.1f ms\n", at(50), at(95),
                target_p95_ms, samples_ms.back());
    return at(95) < target_p95_ms ? 0 : 1;
}
