/*
 * Checks the platform facts gatherer in sys_info against what the running Linux system reports
 * itself, through /etc/os-release, /proc, gethostname, uname and sysconf. A single call to
 * load_hardware_info starts gathering on another thread and runs the given callbacks there; the
 * tests wait on promises those callbacks fulfil, with a ten-second limit. The tests pin down the
 * shared cache's rules: it reads empty before any gathering, later starts add no gathering, and
 * stop_gatherer waits for a running callback. They also check that names are cut to fixed lengths
 * and that kernel texts keep their addresses. Further tests check that the gatherer thread has an
 * alternate signal stack and that a log callback may call back into the library without the
 * gatherer blocking on itself.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/utsname.h>
#include <unistd.h>

#include "config/settings.h"
#include "diagnostics/iware/log.h"
#include "diagnostics/system_info.h"
#include "support/log_capture.h"

namespace {

using namespace std::chrono_literals;
using corvelin::test::log_capture;
namespace sys_info = corvelin::sys_info;

// Starts gathering and waits until it has ended.
void gather_and_wait() {
    std::promise<void> ended;
    // The callback list holds a single entry, which resolves the promise once gathering has ended.
    sys_info::load_hardware_info({[&ended] { ended.set_value(); }});
    // A timeout fails the test, but as a fatal assertion inside a void helper it only returns from
    // this function, so the caller carries on.
    ASSERT_EQ(ended.get_future().wait_for(10s), std::future_status::ready);
}

// The value of `key=` in an os-release file, without quotes.
std::string release_value(std::string const& key) {
    // Only the first file that opens is read; if it lacks the key, the result is empty and the
    // second path is never tried.
    for (char const* path : {"/etc/os-release", "/usr/lib/os-release"}) {
        std::ifstream file(path);
        if (!file) {
            continue;
        }
        std::string line;
        std::string value;
        while (std::getline(file, line)) {
            // Matches only at the start of a line, so "VERSION_ID=" does not match a key such as
            // "NAME"; when the key repeats, the last line wins.
            if (line.rfind(key + "=", 0) == 0) {
                value = line.substr(key.size() + 1);
            }
        }
        // The two quotes are stripped independently, so `"Ubuntu"` becomes Ubuntu and an unquoted
        // value passes through unchanged.
        if (!value.empty() && value.back() == '"') {
            value.pop_back();
        }
        if (!value.empty() && value.front() == '"') {
            value.erase(0, 1);
        }
        return value;
    }
    return {};
}

// Returns the text after the first ':' of the first line that starts with `prefix`, with leading
// blanks and tabs removed; "MemTotal:  16000000 kB" gives "16000000 kB".
std::string first_field(char const* path, std::string const& prefix) {
    std::ifstream file(path);
    std::string line;
    while (std::getline(file, line)) {
        if (line.rfind(prefix, 0) == 0) {
            auto value = line.substr(line.find(':') + 1);
            return value.substr(value.find_first_not_of(" \t"));
        }
    }
    return {};
}

// This only holds if nothing in this process has gathered yet: every getter then returns an empty
// string or zero, and the GPU name falls back to an error text and logs why.
TEST(SystemInfo, BeforeGatheringTheCacheIsEmpty) {
    log_capture capture;
    EXPECT_FALSE(sys_info::hardware_info_is_loaded());
    EXPECT_STREQ(sys_info::get_os_name(), "");
    EXPECT_STREQ(sys_info::get_os_version(), "");
    EXPECT_STREQ(sys_info::get_computer_name(), "");
    EXPECT_STREQ(sys_info::get_user_name(), "");
    EXPECT_STREQ(sys_info::get_cpu_name(), "");
    EXPECT_STREQ(sys_info::get_architecture(), "");
    EXPECT_EQ(sys_info::get_total_physical_mem(), 0u);
    EXPECT_EQ(sys_info::get_gpu_vram(), 0u);
    EXPECT_STREQ(sys_info::get_gpu_name(), "Error detecting GPU");
    EXPECT_TRUE(capture.contains("Gpu name: not available because properties are not loaded"));
}

// USER is set before gathering, because the user name is read from the environment at gathering
// time.
TEST(SystemInfo, GatheredFactsMatchTheSystem) {
    ::setenv("USER", "player-one", 1);
    log_capture capture;
    gather_and_wait();
    ASSERT_TRUE(sys_info::hardware_info_is_loaded());

    EXPECT_EQ(sys_info::get_os_name(), release_value("NAME"));
    std::string const version_id = release_value("VERSION_ID");
    unsigned major = 0;
    unsigned minor = 0;
    // A VERSION_ID of "22.04" gives 22 and 4, so the expected text is "22.4.0". A bare "12" reads
    // one number, minor stays 0, and "12.0.0" is expected.
    int const read = std::sscanf(version_id.c_str(), "%u.%u", &major, &minor);
    ASSERT_GE(read, 1) << version_id;
    EXPECT_EQ(sys_info::get_os_version(), std::to_string(major) + "." + std::to_string(minor) + ".0");

    std::string const mem_total = first_field("/proc/meminfo", "MemTotal");
    // std::stoull stops at the blank, so "16000000 kB" gives 16000000 KiB, and the gatherer is
    // expected to report 16000000 × 1024 bytes.
    EXPECT_EQ(sys_info::get_total_physical_mem(), std::stoull(mem_total) * 1024);
    EXPECT_EQ(sys_info::get_cpu_name(), first_field("/proc/cpuinfo", "model name").substr(0, 64));

    // The buffer is zeroed and gethostname is given one byte less than its size, so the last byte
    // always stays a terminator even for a name that fills the rest.
    char host[256] = {};
    ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
    EXPECT_EQ(sys_info::get_computer_name(), std::string(host).substr(0, 32));
    EXPECT_STREQ(sys_info::get_user_name(), "player-one");
    EXPECT_STREQ(sys_info::get_architecture(), "x86");
    EXPECT_EQ(sys_info::get_logical_cpu_count(), static_cast<std::uint32_t>(::sysconf(_SC_NPROCESSORS_ONLN)));

    // Without full mode no device list is gathered.
    EXPECT_TRUE(capture.contains("Hardware gathering disabled, gathering essential info."));
    // Without store_dxdiag no device list is gathered, so each optional stays empty and the GPU
    // name has no properties to come from.
    EXPECT_FALSE(sys_info::gathered_device_lists().video.has_value());
    EXPECT_FALSE(sys_info::gathered_device_lists().gpu.has_value());
    EXPECT_STREQ(sys_info::get_gpu_name(), "Error detecting GPU");
    EXPECT_TRUE(capture.contains("Gpu name: not available because no properties found"));
    EXPECT_STREQ(sys_info::get_kernel_variant(), "Linux");
}

TEST(SystemInfo, FullModeMakesTheSevenListsPresent) {
    // Turning on store_dxdiag selects full gathering, which must fill these seven optionals while
    // display_capture and system_device stay absent.
    corvelin::store_dxdiag::set(true);
    log_capture capture;
    gather_and_wait();
    auto const& lists = sys_info::gathered_device_lists();
    EXPECT_TRUE(lists.video && lists.sound && lists.sound_capture && lists.drive && lists.input && lists.usb &&
                lists.gpu);
    // The video list is present but has no entries on this platform.
    EXPECT_TRUE(lists.video->empty());
    EXPECT_FALSE(lists.display_capture.has_value());
    EXPECT_FALSE(lists.system_device.has_value());
    EXPECT_FALSE(capture.contains("Hardware gathering disabled"));
}

// A host may ask for the GPU's figures at any moment, also while the
// gatherer is filling the GPU list they come from.
TEST(SystemInfo, GpuFiguresMayBeAskedWhileTheGathererFillsTheirList) {
    // Full mode is on so that the GPU list is really filled while the three reader threads run.
    corvelin::store_dxdiag::set(true);
    std::atomic<bool> stop{false};
    std::atomic<int> asking{0};
    std::atomic<int> nonzero{0};
    std::vector<std::thread> askers;
    for (int i = 0; i < 3; ++i) {
        askers.emplace_back([&] {
            ++asking;
            while (!stop.load()) {
                if (sys_info::get_gpu_speed() != 0 || sys_info::get_gpu_vram() != 0) {
                    ++nonzero;
                }
            }
        });
    }
    // Gathering starts only once all three askers are inside their loops, so that their reads
    // overlap the filling of the list.
    while (asking.load() < 3) {
        std::this_thread::yield();
    }
    gather_and_wait();
    stop.store(true);
    for (auto& asker : askers) {
        asker.join();
    }
    ASSERT_TRUE(sys_info::gathered_device_lists().gpu.has_value());
    // This platform knows no GPU's figures.
    EXPECT_EQ(nonzero.load(), 0);
}

TEST(SystemInfo, NamesAreCut) {
    ::setenv("USER", std::string(40, 'u').c_str(), 1);
    // A 40-character USER is cut to its first 32 characters; with USER unset, the fallback text is
    // returned.
    EXPECT_EQ(sys_info::gather_user_name(), std::string(32, 'u'));
    ::unsetenv("USER");
    EXPECT_EQ(sys_info::gather_user_name(), "Unknown");
    EXPECT_LE(sys_info::gather_computer_name().size(), 32u);
}

TEST(SystemInfo, CallbacksRunOnceOnTheGathererAndLaterStartsNever) {
    std::atomic<int> first_calls{0};
    std::atomic<int> later_calls{0};
    std::promise<std::thread::id> ran_on;
    std::function<void()> const empty;
    // The empty std::function must be skipped without being called, while the second entry still
    // runs exactly once.
    sys_info::load_hardware_info({empty, [&] {
                                      ++first_calls;
                                      ran_on.set_value(std::this_thread::get_id());
                                  }});
    // While gathering runs, and after it ended: nothing new starts.
    sys_info::load_hardware_info({[&] { ++later_calls; }});
    auto future = ran_on.get_future();
    ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
    // The callback must run on the gatherer thread, not on the caller's thread.
    EXPECT_NE(future.get(), std::this_thread::get_id());
    sys_info::load_hardware_info({[&] { ++later_calls; }});
    sys_info::stop_gatherer();
    EXPECT_EQ(first_calls.load(), 1);
    EXPECT_EQ(later_calls.load(), 0);
}

TEST(SystemInfo, TwoCallersAtOnceStartOneGatherer) {
    std::atomic<int> calls{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> callers;
    // Eight threads spin on `go` so that their calls to load_hardware_info come as close together
    // as possible.
    for (int i = 0; i < 8; ++i) {
        callers.emplace_back([&] {
            while (!go.load()) {
            }
            sys_info::load_hardware_info({[&] { ++calls; }});
        });
    }
    go.store(true);
    for (auto& caller : callers) {
        caller.join();
    }
    // Polls for up to 1000 × 10 ms, ten seconds, for the single gatherer's callback.
    for (int waited = 0; calls.load() == 0 && waited < 1000; ++waited) {
        std::this_thread::sleep_for(10ms);
    }
    sys_info::stop_gatherer();
    EXPECT_TRUE(sys_info::hardware_info_is_loaded());
    EXPECT_EQ(calls.load(), 1);
}

TEST(SystemInfo, NoCallbackStartsAfterTheGathererIsStopped) {
    std::promise<void> first_started;
    std::atomic<bool> first_done{false};
    std::atomic<int> second_calls{0};
    // The first callback sleeps 200 ms so that stop_gatherer is called while it is still running.
    sys_info::load_hardware_info({[&] {
                                      first_started.set_value();
                                      std::this_thread::sleep_for(200ms);
                                      first_done.store(true);
                                  },
                                  [&] { ++second_calls; }});
    ASSERT_EQ(first_started.get_future().wait_for(10s), std::future_status::ready);
    sys_info::stop_gatherer();
    EXPECT_TRUE(first_done.load()) << "stopping waits for a running callback";
    // Gives a second callback that had wrongly started time to show up in the count.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(second_calls.load(), 0);
}

TEST(SystemInfo, DeviceLayerMessagesReachTheLogAsWritten) {
    log_capture capture;
    sys_info::enable_hardware_info_log();
    // The text goes out verbatim, so brace placeholders must not be treated as format fields.
    iware::log::emit(iware::log::warning, "braces {0} and {} stay");
    iware::log::emit(iware::log::info, "info line");
    // A severity value outside the known set is dropped, and after disabling, nothing reaches the
    // capture; that leaves exactly two lines.
    iware::log::emit(static_cast<iware::log::severity>(16), "dropped");
    sys_info::disable_hardware_info_log();
    iware::log::emit(iware::log::error, "after disable");
    auto const lines = capture.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].first, CVL_LOG_WARNING);
    EXPECT_EQ(lines[0].second, "braces {0} and {} stay");
    EXPECT_EQ(lines[1].first, CVL_LOG_INFO);
}

TEST(SystemInfo, KernelTextsKeepTheirPointerAcrossCallsAndThreads) {
    utsname names{};
    ASSERT_EQ(::uname(&names), 0);
    unsigned major = 0;
    unsigned minor = 0;
    unsigned patch = 0;
    // A release such as "6.8.0-45-generic" must yield three numbers, and the reported kernel
    // version must start with "6.8.0".
    ASSERT_EQ(std::sscanf(names.release, "%u.%u.%u", &major, &minor, &patch), 3) << names.release;

    char const* const variant = sys_info::get_kernel_variant();
    char const* const version = sys_info::get_kernel_version();
    std::string const kept_version = version;
    EXPECT_STREQ(variant, "Linux");
    EXPECT_EQ(kept_version.rfind(std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch), 0),
              0u)
        << kept_version;

    // A host may keep the pointer while any thread asks again.
    std::vector<std::thread> askers;
    std::atomic<int> moved{0};
    for (int i = 0; i < 4; ++i) {
        askers.emplace_back([&] {
            for (int round = 0; round < 200; ++round) {
                // Compares addresses, not contents: each later call on any thread must return the
                // same pointers as the first call.
                if (sys_info::get_kernel_variant() != variant || sys_info::get_kernel_version() != version) {
                    ++moved;
                }
            }
        });
    }
    // Meanwhile the main thread checks that the text behind the kept pointers stays unchanged
    // while the askers run.
    for (int round = 0; round < 200; ++round) {
        ASSERT_STREQ(variant, "Linux");
        ASSERT_EQ(kept_version, version);
    }
    for (auto& asker : askers) {
        asker.join();
    }
    EXPECT_EQ(moved.load(), 0);
}

TEST(SystemInfo, GathererRunsOnAnAlternateSignalStack) {
    std::promise<stack_t> seen;
    // sigaltstack with a null new stack only reads the current thread's setting; the callback runs
    // on the gatherer thread, so that thread's stack is what gets reported.
    sys_info::load_hardware_info({[&seen] {
        stack_t stack{};
        ::sigaltstack(nullptr, &stack);
        seen.set_value(stack);
    }});
    auto future = seen.get_future();
    ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
    // A cleared SS_DISABLE flag means an alternate signal stack is installed on the gatherer
    // thread.
    EXPECT_EQ(future.get().ss_flags & SS_DISABLE, 0);
}

// The host's log callback may call back into the library from any line it
// receives, the gatherer's own included.
TEST(SystemInfo, LogCallbackMayCallBackInWhileGatheringAndReporting) {
    std::atomic<int> reentries{0};
    // For lines starting "Gathering" or "Kernel version", the callback calls back into the
    // library. If the gatherer held a lock while logging that the getter also needs, gathering
    // would never end and the wait would time out.
    corvelin::log::set_callback([&](cvl_log_severity, char const* message) {
        std::string const line(message);
        if (line.rfind("Gathering", 0) == 0 || line.rfind("Kernel version", 0) == 0) {
            ++reentries;
            sys_info::get_kernel_variant();
        }
    });
    // The level is lowered to debug so that the gatherer's lines reach the callback at all.
    corvelin::log::set_severity(CVL_LOG_DEBUG);
    std::promise<void> ended;
    sys_info::load_hardware_info({[&ended] { ended.set_value(); }});
    auto future = ended.get_future();
    bool const finished = future.wait_for(10s) == std::future_status::ready;
    if (finished) {
        // Called only after gathering has ended, this checks the reporting side with the same
        // reentrant callback.
        sys_info::get_kernel_version();
    }
    // The callback is removed before any assertion, so a failed test cannot leave it pointing at
    // this frame's counters.
    corvelin::log::set_callback(nullptr);
    ASSERT_TRUE(finished) << "the gatherer is stuck on its own lock";
    EXPECT_GT(reentries.load(), 8);
}

}  // namespace
