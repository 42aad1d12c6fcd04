#include "diagnostics/system_info.h"

#include <atomic>
#include <cstdlib>
#include <exception>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include <unistd.h>

#include "config/settings.h"
#include "diagnostics/hardware_report.h"
#include "diagnostics/iware/cpu.h"
#include "diagnostics/iware/log.h"
#include "diagnostics/iware/system.h"
#include "foundation/library_thread.h"
#include "foundation/log.h"
#include "foundation/module_unload.h"
#include "foundation/string_utils.h"

namespace corvelin::sys_info {

namespace {

constexpr char const unknown_name[] = "Unknown";
constexpr char const error_detecting_gpu[] = "Error detecting GPU";
constexpr std::size_t host_name_length = 32;
constexpr std::size_t user_name_length = 32;
constexpr std::size_t long_text_length = 64;

enum load_state : int { not_loaded, loading, loaded };

using callback_list = std::vector<std::function<void()>>;

// What the gatherer finds. Read from the stateless device layer with no lock
// held, so that its log lines reach the host freely, then published into the
// state at once.
struct host_facts {
    std::string computer_name;
    std::string user_name;
    std::string cpu_name;
    std::string os_name;
    std::string os_version;
    std::string arch_name;
    std::string main_gpu_name;
    std::uint64_t phys_mem_size = 0;
    device_lists lists;
};

// File-level state. Never destroyed: a gatherer may still finish while the
// process exits.
struct state {
    std::atomic<int> load{not_loaded};

    // Written by the gatherer only, before it marks gathering ended.
    host_facts gathered;

    // Written once, by the first call of their getter, under `kernel_mutex`:
    // the running kernel cannot change, and a host may keep the pointer it got.
    std::mutex kernel_mutex;
    std::string kernel_variant;
    std::string kernel_version;

    // The gatherer thread, owned so that shutdown and unload can wait for it.
    std::mutex thread_mutex;
    std::thread gatherer;
    std::atomic<bool> callbacks_cancelled{false};
};

state& the_state() {
    static auto* const instance = new state();
    return *instance;
}

// Made while the library loads: the crash path asks whether gathering has
// ended, and there the first use, which allocates, must already be behind.
[[maybe_unused]] state& state_made_at_load = the_state();

bool loaded_now() noexcept { return the_state().load.load(std::memory_order_acquire) == loaded; }

std::string cut(std::string text, std::size_t length) {
    if (text.size() > length) {
        text.resize(length);
    }
    return text;
}

std::string version_text(std::uint32_t major, std::uint32_t minor, std::uint32_t patch, std::uint32_t build) {
    std::string text = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
    if (build != 0) {
        text += " build " + std::to_string(build);
    }
    return cut(std::move(text), long_text_length);
}

void bridge_device_layer_message(iware::log::severity level, char const* text) {
    log::log_severity mapped = log::verbose;
    switch (level) {
        case iware::log::error: mapped = log::error; break;
        case iware::log::warning: mapped = log::warning; break;
        case iware::log::info: mapped = log::info; break;
        case iware::log::verbose: mapped = log::verbose; break;
        default: return;
    }
    // The message is the format: its braces must come out as written.
    std::string const format = fmt_escape_curly_brackets(text != nullptr ? std::string(text) : std::string());
    log::global_log.log(mapped, format.c_str());
}

template <class List>
void gather_list(char const* message, std::optional<List>& target, List (*query)()) {
    log::global_log.log(log::verbose, message);
    target = query();
}

host_facts gather(bool full_mode) {
    host_facts facts;
    log::global_log.log(log::verbose, "Gathering OS info");
    auto const os = iware::system::OS_info();
    log::global_log.log(log::verbose, "Gathering OS name");
    facts.os_name = cut(os.name, long_text_length);
    log::global_log.log(log::verbose, "Gathering OS version");
    facts.os_version = version_text(os.major, os.minor, os.patch, os.build_number);
    log::global_log.log(log::verbose, "Gathering computer name");
    facts.computer_name = gather_computer_name();
    log::global_log.log(log::verbose, "Gathering user name");
    facts.user_name = gather_user_name();
    log::global_log.log(log::verbose, "Gathering arch name");
    facts.arch_name = gather_architecture();
    log::global_log.log(log::verbose, "Gathering physical memory size");
    facts.phys_mem_size = iware::system::memory().physical_total;
    log::global_log.log(log::verbose, "Gathering CPU name");
    facts.cpu_name = gather_cpu_name();
    if (full_mode) {
        auto& lists = facts.lists;
        gather_list("Gathering video device properties", lists.video, &iware::video::device_properties);
        gather_list("Gathering sound device properties", lists.sound, &iware::sound::device_properties);
        gather_list("Gathering sound capture device properties", lists.sound_capture,
                    &iware::sound::capture_device_properties);
        gather_list("Gathering drive device properties", lists.drive, &iware::drive::device_properties);
        gather_list("Gathering input device properties", lists.input, &iware::input::device_properties);
        gather_list("Gathering USB device properties", lists.usb, &iware::usb::device_properties);
        gather_list("Gathering GPU device properties", lists.gpu, &iware::gpu::device_properties);
        if (!lists.gpu->empty()) {
            facts.main_gpu_name = cut(lists.gpu->front().name, long_text_length);
        }
    }
    return facts;
}

// The kernel's text the first time it is asked for; afterwards the slot is
// never written again, so every pointer handed out stays valid.
char const* publish_once(std::string& slot, std::string text) {
    if (slot.empty()) {
        slot = std::move(text);
    }
    return slot.c_str();
}

void run_gatherer(callback_list callbacks, bool full_mode) {
    library_thread const entry;
    auto& facts = the_state();
    log::global_log.log(log::info, "Gather devices info start");
    host_facts found;
    try {
        found = gather(full_mode);
        prepare_device_sections_for_crash(found.lists);
    } catch (std::exception const& failure) {
        log::global_log.log(log::error, "Gathering device info failed: {}", failure.what());
    }
    facts.gathered = std::move(found);
    // Released: whoever sees it set finds every gathered value written.
    facts.load.store(loaded, std::memory_order_release);
    log::global_log.log(log::info, "Gather devices info end");
    for (auto const& callback : callbacks) {
        if (facts.callbacks_cancelled.load()) {
            return;
        }
        if (!callback) {
            continue;
        }
        try {
            callback();
        } catch (std::exception const& failure) {
            log::global_log.log(log::error, "A device-information callback failed: {}", failure.what());
        } catch (...) {
            log::global_log.log(log::error, "A device-information callback failed");
        }
    }
}

}  // namespace

std::string gather_computer_name() {
    char name[host_name_length + 1] = {};
    if (::gethostname(name, host_name_length) != 0) {
        return unknown_name;
    }
    name[host_name_length] = '\0';
    std::string const answer(name);
    log::global_log.log(log::verbose, "Computer name: {}", answer);
    return answer;
}

std::string gather_user_name() {
    char const* const user = std::getenv("USER");
    if (user == nullptr) {
        return unknown_name;
    }
    std::string answer = cut(user, user_name_length);
    log::global_log.log(log::verbose, "User name: {}", answer);
    return answer;
}

std::string gather_cpu_name() {
    std::string answer = cut(iware::cpu::model_name(), long_text_length);
    log::global_log.log(log::verbose, "Cpu name: {}", answer);
    return answer;
}

std::string gather_architecture() {
    // The backend knows this platform's processors under this one name.
    std::string answer = "x86";
    log::global_log.log(log::verbose, "Architecture: {}", answer);
    return answer;
}

std::uint64_t gather_total_physical_mem() { return iware::system::memory().physical_total; }

char const* get_computer_name() { return loaded_now() ? the_state().gathered.computer_name.c_str() : ""; }
char const* get_user_name() { return loaded_now() ? the_state().gathered.user_name.c_str() : ""; }
char const* get_cpu_name() { return loaded_now() ? the_state().gathered.cpu_name.c_str() : ""; }
char const* get_os_name() { return loaded_now() ? the_state().gathered.os_name.c_str() : ""; }
char const* get_os_version() { return loaded_now() ? the_state().gathered.os_version.c_str() : ""; }
char const* get_architecture() { return loaded_now() ? the_state().gathered.arch_name.c_str() : ""; }
std::uint64_t get_total_physical_mem() { return loaded_now() ? the_state().gathered.phys_mem_size : 0; }

char const* get_gpu_name() {
    if (!loaded_now()) {
        log::global_log.log(log::verbose, "Gpu name: not available because properties are not loaded");
        return error_detecting_gpu;
    }
    auto const& facts = the_state().gathered;
    if (facts.lists.gpu && !facts.lists.gpu->empty()) {
        log::global_log.log(log::verbose, "Gpu name: {}", facts.main_gpu_name);
        return facts.main_gpu_name.c_str();
    }
    log::global_log.log(log::verbose, "Gpu name: not available because no properties found");
    return error_detecting_gpu;
}

// The gatherer writes the list until it marks gathering ended: the flag
// comes first.
std::uint64_t get_gpu_speed() {
    if (!loaded_now()) {
        return 0;
    }
    auto const& gpus = the_state().gathered.lists.gpu;
    return gpus && !gpus->empty() ? gpus->front().speed : 0;
}

std::uint64_t get_gpu_vram() {
    if (!loaded_now()) {
        return 0;
    }
    auto const& gpus = the_state().gathered.lists.gpu;
    return gpus && !gpus->empty() ? gpus->front().memory : 0;
}

// The device layer keeps no state, so the processor getters need no lock.
std::uint64_t get_cpu_speed() { return iware::cpu::frequency(); }
std::uint32_t get_logical_cpu_count() { return iware::cpu::quantities().logical; }
std::uint32_t get_physical_cpu_count() { return iware::cpu::quantities().physical; }

// The kernel getters log once the lock is released: the host's log callback
// may call back in.
char const* get_kernel_variant() {
    char const* variant = unknown_name;
    switch (iware::system::kernel_info().variant) {
        case iware::system::kernel_t::windows_nt: variant = "Windows NT"; break;
        case iware::system::kernel_t::linux: variant = "Linux"; break;
        case iware::system::kernel_t::darwin: variant = "Darwin"; break;
        default: break;
    }
    char const* answer = nullptr;
    {
        auto& facts = the_state();
        std::lock_guard<std::mutex> lock(facts.kernel_mutex);
        answer = publish_once(facts.kernel_variant, variant);
    }
    log::global_log.log(log::verbose, "Kernel variant: {}", answer);
    return answer;
}

char const* get_kernel_version() {
    auto const kernel = iware::system::kernel_info();
    std::string version = version_text(kernel.major, kernel.minor, kernel.patch, kernel.build_number);
    char const* answer = nullptr;
    {
        auto& facts = the_state();
        std::lock_guard<std::mutex> lock(facts.kernel_mutex);
        answer = publish_once(facts.kernel_version, std::move(version));
    }
    log::global_log.log(log::verbose, "Kernel version: {}", answer);
    return answer;
}

void load_hardware_info(callback_list const& callbacks) {
    auto& facts = the_state();
    // One step: of two callers at the same moment only one starts a gatherer.
    int expected = not_loaded;
    if (!facts.load.compare_exchange_strong(expected, loading)) {
        return;
    }
    bool const full_mode = store_dxdiag::get() && enable_sdk::get();
    if (!full_mode) {
        log::global_log.log(log::info, "Hardware gathering disabled, gathering essential info.");
    }
    log::global_log.log(log::info, "Hardware Info loading devices");
    try {
        std::lock_guard<std::mutex> lock(facts.thread_mutex);
        // Recorded first, under the lock that stopping it takes; none starts
        // once the teardown at exit has begun.
        if (!module_unload::release_at_unload(&stop_gatherer)) {
            facts.load.store(not_loaded);
            return;
        }
        facts.gatherer = std::thread(run_gatherer, callbacks, full_mode);
    } catch (std::exception const& failure) {
        // Nothing runs: a later call may try again.
        facts.load.store(not_loaded);
        log::global_log.log(log::error, "Failed to start gathering device info: {}", failure.what());
    }
}

bool hardware_info_is_loaded() noexcept { return loaded_now(); }

void stop_gatherer() {
    auto& facts = the_state();
    std::thread gatherer;
    {
        std::lock_guard<std::mutex> lock(facts.thread_mutex);
        if (!facts.gatherer.joinable()) {
            return;
        }
        facts.callbacks_cancelled.store(true);
        if (facts.gatherer.get_id() == std::this_thread::get_id()) {
            // Called from a callback: the rest are skipped, and the thread
            // is joined at unload.
            return;
        }
        gatherer = std::move(facts.gatherer);
    }
    gatherer.join();
}

error::code enable_hardware_info_log() {
    iware::log::set_callback(&bridge_device_layer_message);
    return error::success;
}

error::code disable_hardware_info_log() {
    iware::log::set_callback(iware::log::log_callback());
    return error::success;
}

device_lists const& gathered_device_lists() { return the_state().gathered.lists; }

}  // namespace corvelin::sys_info
