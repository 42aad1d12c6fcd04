// Time from a fault to the end of the crashing process, with the library's
// crash handler writing the dump and, side by side, the same host without a
// handler. Each run is a fresh process of the tests' C host, which touches
// its heap, starts its threads, stamps the time and faults; it stamps the
// time again when the crash's last log line reaches it, the dump written.
// Every dump must be read whole by minidump_stackwalk, every thread in it.
//
// The handler's share comes from pairs: a host with the handler and one
// without run back to back, the one with the handler second in even pairs
// and first in odd ones, so that a machine growing busier or quieter over a
// row weighs on both sides alike. Each pair gives one difference, the time
// to the end with the handler less the time without; the share is the
// median of those differences. A high percentile of them would not measure
// the handler: the kernel frees a large heap as the threads of the process
// end, and depending on how they race the reaping comes before that or only
// after it, hundreds of milliseconds apart at 4 GiB, with or without a
// handler, so any pair may differ by that much either way. The median of
// the differences reads through that and through a busy moment of the
// machine that hits only one run of a pair, yet still shows a handler that
// makes the reaping wait for the heap more often than not; a difference of
// percentiles taken from each side on its own does none of this, and can
// come out below zero. The handler's own tail shows apart from all of it in
// the time to the written dump: its p95 is held to the row's target too.

#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
    char const* key;  // names the row on the command line
    char const* name;
    int threads;
    int heap_mib;
    int pairs;
    // For the median of the pairs' differences.
    double target_ms;
};

constexpr scenario scenarios[] = {
    {"0GiB", "20 threads, no heap", 20, 0, 60, 50.0},
    {"1GiB", "20 threads, 1 GiB heap", 20, 1024, 40, 50.0},
    {"4GiB", "20 threads, 4 GiB heap", 20, 4096, 30, 50.0},
    {"1000threads", "1000 threads, no heap", 1000, 0, 40, 150.0},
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

struct crash_times {
    double to_end_ms = -1;   // to the reaping; negative when the host did not crash as planned
    double to_dump_ms = -1;  // to the dump written, with a handler
};

// From the fault to the host's stamp `name`; negative without that stamp.
double stamp_ms(std::string const& output, char const* name, long long fault_ns) {
    std::string const marker = std::string("driver ") + name + "_ns ";
    std::size_t const stamp = output.find(marker);
    if (stamp == std::string::npos) {
        return -1;
    }
    return static_cast<double>(std::atoll(output.c_str() + stamp + marker.size()) - fault_ns) / 1e6;
}

// From the fault to the host's end and to its dump. A host that ended
// before its fault (the machine's memory killer picks the largest process,
// and this one may hold 4 GiB) measured nothing and runs again.
crash_times crash(std::string const& scenario_name, std::string const& dumps, scenario const& row) {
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
            return {};
        }
        long long const fault_ns = std::atoll(result.output.c_str() + stamp + 16);
        crash_times times;
        times.to_end_ms = static_cast<double>(result.ended_ns - fault_ns) / 1e6;
        times.to_dump_ms = stamp_ms(result.output, "dump_done", fault_ns);
        return times;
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

// The two hosts of one pair; which goes first is the caller's choice.
struct pair_of_runs {
    crash_times bare;
    crash_times handled;
};

pair_of_runs crash_pair(std::string const& dumps, scenario const& row, bool handled_first) {
    pair_of_runs pair;
    if (handled_first) {
        pair.handled = crash("bench", dumps, row);
        pair.bare = crash("bench-unhandled", dumps, row);
    } else {
        pair.bare = crash("bench-unhandled", dumps, row);
        pair.handled = crash("bench", dumps, row);
    }
    return pair;
}

void print_usage(std::FILE* to) {
    std::fprintf(to,
                 "usage: bench_crash_to_exit [--row ROW]... [--pairs N]\n"
                 "Time from a fault to the end of the process: the tests' C host with the\n"
                 "library's crash handler and without one, run back to back in pairs; every\n"
                 "dump is read whole by minidump_stackwalk. Each row holds the handler's share\n"
                 "(the median of the pairs' differences) and the p95 of the time to the written\n"
                 "dump to its target; a miss marks the line MISSED and the program exits 1.\n"
                 "  ROW          threads, heap              pairs  target\n");
    for (scenario const& row : scenarios) {
        std::fprintf(to, "  %-12s %-26s %5d  %3.0f ms\n", row.key, row.name, row.pairs, row.target_ms);
    }
    std::fprintf(to,
                 "--row runs that row alone (given again, those rows); --pairs runs N pairs a\n"
                 "row in place of the row's own number.\n");
}

// Fills `rows` with the rows the command line asks for, each with its number
// of pairs. The status the program ends with now, or -1 to go on.
int parse_command_line(int argc, char** argv, std::vector<scenario>& rows) {
    auto const refuse = [&](std::string const& why) {
        std::fprintf(stderr, "%s: %s (--help says what it takes)\n", argv[0], why.c_str());
        return 2;
    };
    for (int index = 1; index < argc; ++index) {
        if (std::strcmp(argv[index], "--help") == 0 || std::strcmp(argv[index], "-h") == 0) {
            print_usage(stdout);
            return 0;
        }
    }
    int pairs = 0;
    for (int index = 1; index < argc; ++index) {
        std::string const option = argv[index];
        if (option != "--row" && option != "--pairs") {
            return refuse("unknown argument \"" + option + "\"");
        }
        if (index + 1 == argc) {
            return refuse(option + " needs a value");
        }
        std::string const value = argv[++index];
        if (option == "--pairs") {
            char* end = nullptr;
            long const given = std::strtol(value.c_str(), &end, 10);
            if (value.empty() || *end != '\0' || given < 1 || given > 10000) {
                return refuse("--pairs takes a number from 1 to 10000, not \"" + value + "\"");
            }
            pairs = static_cast<int>(given);
            continue;
        }
        auto const row = std::find_if(std::begin(scenarios), std::end(scenarios),
                                      [&](scenario const& each) { return value == each.key; });
        if (row == std::end(scenarios)) {
            return refuse("no row \"" + value + "\"");
        }
        rows.push_back(*row);
    }
    if (rows.empty()) {
        rows.assign(std::begin(scenarios), std::end(scenarios));
    }
    for (scenario& row : rows) {
        row.pairs = pairs > 0 ? pairs : row.pairs;
    }
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<scenario> rows;
    if (int const status = parse_command_line(argc, argv, rows); status >= 0) {
        return status;
    }
    // A core file would time the kernel's core writer, not the handler.
    rlimit const no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    scratch_dir scratch;
    bool all_met = true;
    std::printf("fault to process end, ms      no handler       with handler     handler's share   dump written\n");
    std::printf("%-28s %7s %7s   %7s %7s   %7s (target)   %7s %7s\n", "", "p50", "p95", "p50", "p95", "median",
                "p50", "p95");
    for (scenario const& row : rows) {
        std::vector<double> without;
        std::vector<double> with;
        std::vector<double> differences;
        std::vector<double> dump_written;
        std::size_t dump_bytes = 0;
        for (int index = 0; index < row.pairs; ++index) {
            std::string const dumps = scratch / ("dumps-" + std::to_string(index));
            pair_of_runs const pair = crash_pair(dumps, row, index % 2 == 1);
            if (pair.bare.to_end_ms < 0 || pair.handled.to_end_ms < 0 || pair.handled.to_dump_ms < 0) {
                return 1;
            }
            std::filesystem::path const dump = std::filesystem::path(dumps) / "UE4Minidump.dmp";
            int const threads = walked_threads(dump);
            if (threads != row.threads) {
                std::fprintf(stderr, "%s, pair %d: minidump_stackwalk read %d of %d threads\n", row.name, index,
                             threads, row.threads);
                return 1;
            }
            dump_bytes = std::filesystem::file_size(dump);
            std::filesystem::remove_all(dumps);
            without.push_back(pair.bare.to_end_ms);
            with.push_back(pair.handled.to_end_ms);
            differences.push_back(pair.handled.to_end_ms - pair.bare.to_end_ms);
            dump_written.push_back(pair.handled.to_dump_ms);
        }
        percentiles const bare = percentiles_of(without);
        percentiles const handled = percentiles_of(with);
        percentiles const dump = percentiles_of(dump_written);
        double const share = percentiles_of(differences).p50;
        bool const share_met = share <= row.target_ms;
        bool const tail_met = dump.p95 <= row.target_ms;
        all_met = all_met && share_met && tail_met;
        std::printf("%-28s %7.1f %7.1f   %7.1f %7.1f   %7.1f (%3.0f)%-7s %7.1f %7.1f%-7s   %d pairs, dump %zu bytes\n",
                    row.name, bare.p50, bare.p95, handled.p50, handled.p95, share, row.target_ms,
                    share_met ? "" : " MISSED", dump.p50, dump.p95, tail_met ? "" : " MISSED", row.pairs, dump_bytes);
        std::fflush(stdout);
    }
    return all_met ? 0 : 1;
}
