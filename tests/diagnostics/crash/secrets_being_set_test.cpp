// A crash while a host thread is inside a secret's setter: the value being
// set is whole on that thread's stack and in its registers before it is
// published. The driver (tests/support/crash_driver.c, scenario being-set)
// sets ever new values until its main thread faults; no dump may hold a run
// of 8 bytes of any value it set.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <vector>

#include "support/child_process.h"
#include "support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using corvelin::test::child_options;
using corvelin::test::child_result;
using corvelin::test::scratch_dir;

constexpr std::size_t run_size = 8;
constexpr char proxy_port[] = "3128";

// Each run starts the host again; under the address sanitizer a start
// costs many times as much.
#if defined(__SANITIZE_ADDRESS__)
constexpr int runs = 6;
#else
constexpr int runs = 30;
#endif
constexpr int runs_at_once = 4;

// The driver's values, derived the same way (being_set_char there).
std::uint64_t mix(std::uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

class value_maker {
public:
    explicit value_maker(std::uint64_t seed) : seed_mix_(mix(seed)) {}

    // Positions [first, first + count) of value `index`.
    std::string characters(std::uint64_t index, unsigned first, unsigned count) const {
        static constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
        std::string text;
        std::uint64_t bits = 0;
        for (unsigned position = first; position < first + count; ++position) {
            if (position == first || position % 10 == 0) {
                bits = mix(seed_mix_ + index * 4 + position / 10);
                for (unsigned digit = 0; digit < position % 10; ++digit) {
                    bits /= 62;
                }
            }
            text += alphabet[bits % 62];
            bits /= 62;
        }
        return text;
    }

private:
    std::uint64_t seed_mix_;
};

struct being_set_case {
    char const* kind;  // the driver's name for it
    // The texts of value `index` no dump may hold a run of.
    std::vector<std::string> (*secrets_of)(value_maker const&, std::uint64_t index);
};

void PrintTo(being_set_case const& value, std::ostream* out) { *out << value.kind; }

std::vector<std::string> key_of_12(value_maker const& values, std::uint64_t index) {
    return {values.characters(index, 0, 12)};
}

std::vector<std::string> key_of_20(value_maker const& values, std::uint64_t index) {
    return {values.characters(index, 0, 20)};
}

// The driver's proxy: "http://<user>:<a>%21<b>@127.0.0.1:<port>". Its
// credentials as given, and the user and password as libcurl takes them.
std::vector<std::string> proxy_secrets_of(value_maker const& values, std::uint64_t index) {
    std::string const user = values.characters(index, 0, 8);
    std::string const first = values.characters(index, 8, 6);
    std::string const second = values.characters(index, 14, 6);
    return {user + ":" + first + "%21" + second, user, first + "!" + second};
}

// The dump's 8-byte windows that could belong to a value at all: made of
// the characters the values are made of.
class dump_windows {
public:
    explicit dump_windows(std::string_view dump) {
        auto const possible = [](char c) {
            return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ':' ||
                   c == '%' || c == '!';
        };
        std::size_t run = 0;
        for (std::size_t i = 0; i < dump.size(); ++i) {
            run = possible(dump[i]) ? run + 1 : 0;
            if (run >= run_size) {
                std::string_view const window = dump.substr(i + 1 - run_size, run_size);
                windows_.insert(window);
                filter_[bucket(window)] = true;
            }
        }
    }

    // Whether the dump holds 8 consecutive bytes of `text` anywhere.
    bool holds_a_run_of(std::string_view text) const {
        for (std::size_t at = 0; at + run_size <= text.size(); ++at) {
            std::string_view const window = text.substr(at, run_size);
            if (filter_[bucket(window)] && windows_.count(window) != 0) {
                return true;
            }
        }
        return false;
    }

private:
    static std::size_t bucket(std::string_view window) {
        std::uint64_t bits = 0;
        for (char c : window) {
            bits = bits << 8 | static_cast<unsigned char>(c);
        }
        return static_cast<std::size_t>((bits * 0x9E3779B97F4A7C15ull) >> (64 - 16));
    }

    std::unordered_set<std::string_view> windows_;
    std::vector<bool> filter_ = std::vector<bool>(std::size_t{1} << 16);
};

struct run_outcome {
    std::string problem;  // the run could not be judged
    std::optional<std::string> found;  // a value of which the dump holds a run
};

class SecretBeingSet : public ::testing::TestWithParam<being_set_case> {
protected:
    scratch_dir scratch;

    run_outcome run_once(int run) const {
        fs::path const folder = scratch.path() / ("run" + std::to_string(run));
        fs::path const dumps = folder / "dumps";
        fs::create_directories(folder);
        child_options options;
        options.environment = corvelin::test::sanitizer_environment();
        options.working_directory = folder.string();
        options.timeout = std::chrono::seconds(20);
        std::uint64_t const seed = static_cast<std::uint64_t>(run) + 1;
        child_result const result = corvelin::test::run_child(
            CORVELIN_CRASH_DRIVER,
            {"being-set", dumps.string(), "-", GetParam().kind, std::to_string(seed), proxy_port}, options);
        // "driver values set <count>, <count> at the fault"
        std::string const marker = "driver values set ";
        std::size_t const count_at = result.output.find(marker);
        if (!result.finished_in_time || result.end_signal != SIGSEGV || count_at == std::string::npos) {
            return {"run " + std::to_string(run) + " did not crash as planned:\n" + result.output, std::nullopt};
        }
        char* counts_end = nullptr;
        std::uint64_t const set = std::strtoull(result.output.c_str() + count_at + marker.size(), &counts_end, 10);
        std::uint64_t const at_fault = std::strtoull(counts_end + 1, nullptr, 10);
        std::string const dump = scratch_dir::read_file(dumps / "UE4Minidump.dmp");
        if (dump.size() < 1000) {
            return {"run " + std::to_string(run) + " left no dump:\n" + result.output, std::nullopt};
        }
        dump_windows const windows(dump);
        value_maker const values(seed);
        // The value in progress at the crash is the one after the last set.
        for (std::uint64_t index = set + 1; index-- > 0;) {
            for (std::string const& secret : GetParam().secrets_of(values, index)) {
                if (windows.holds_a_run_of(secret)) {
                    return {"", "run " + std::to_string(run) + ": value " + std::to_string(index) + " of " +
                                    std::to_string(set) + " set (" + std::to_string(at_fault) +
                                    " at the fault), " + secret};
                }
            }
        }
        return {};
    }
};

// 30 crashes, each with a host thread inside the setter most of the time.
TEST_P(SecretBeingSet, NoDumpHoldsAValueTheHostSet) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the thread sanitizer's runtime, on paths of its own, leaves pieces of values set long before "
                    "(held no longer) in the stack below the setter's";
#endif
    std::vector<run_outcome> outcomes(runs);
    std::vector<std::thread> workers;
    std::mutex next_mutex;
    int next = 0;
    for (int worker = 0; worker < runs_at_once; ++worker) {
        workers.emplace_back([&] {
            for (;;) {
                int run = 0;
                {
                    std::lock_guard<std::mutex> lock(next_mutex);
                    if (next == runs) {
                        return;
                    }
                    run = next++;
                }
                outcomes[static_cast<std::size_t>(run)] = run_once(run);
            }
        });
    }
    for (std::thread& worker : workers) {
        worker.join();
    }
    int holding = 0;
    for (run_outcome const& outcome : outcomes) {
        ASSERT_TRUE(outcome.problem.empty()) << outcome.problem;
        if (outcome.found) {
            ++holding;
            ADD_FAILURE() << *outcome.found;
        }
    }
    std::cout << GetParam().kind << ": dumps holding a value the host set: " << holding << " of " << runs << "\n";
}

INSTANTIATE_TEST_SUITE_P(Secrets, SecretBeingSet,
                         ::testing::Values(being_set_case{"key12", key_of_12}, being_set_case{"key20", key_of_20},
                                           being_set_case{"proxy", proxy_secrets_of}),
                         [](auto const& info) { return std::string(info.param.kind); });

}  // namespace
