/*
 * Serves system and device facts to the host as C strings, with "" returned when a lookup throws.
 * Hardware gathering starts asynchronously with an ordered list of callbacks: the host's callback
 * comes first, then the session updater. The hardware report can be written to a file only after
 * that gathering has loaded. A device ID is taken from the device-ID module or from an
 * engine-specific generator, stored in the device_id setting, and returned as the calling thread's
 * held copy.
 */
#include "corvelin/cvl_device_info.h"

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "config/settings.h"
#include "diagnostics/device_id.h"
#include "diagnostics/hardware_report.h"
#include "diagnostics/system_info.h"
#include "foundation/c_boundary.h"
#include "foundation/error.h"
#include "foundation/log.h"
#include "foundation/singleton.h"
#include "foundation/thread_text_copies.h"
#include "session/system_info_session_updater.h"

namespace {

using corvelin::guarded_call;
namespace error = corvelin::error;
namespace log = corvelin::log;
namespace sys_info = corvelin::sys_info;

// Static storage, so the pointer returned by cvl_info_get_version stays valid for the life of the
// process.
constexpr char const library_version[] = "2.33.2";
// Caps a generated ID at 512 characters; a generator that fills the whole buffer yields exactly
// 512.
constexpr std::size_t generator_buffer_size = 512;

}  // namespace

CVL_API void cvl_start_gather_device_info(cvl_device_info_callback callback) {
    guarded_call("cvl_start_gather_device_info", [callback] {
        // With this setting off, nothing is loaded and neither callback in the list ever runs.
        if (!corvelin::enable_hardware_info_gathering::get()) {
            log::global_log.log(log::warning, "Hardware gathering fully disabled");
            return;
        }
        sys_info::enable_hardware_info_log();
        std::vector<std::function<void()>> callbacks;
        // A null host callback still takes the first slot, as an empty std::function, so the
        // updater keeps its place second.
        callbacks.emplace_back(callback != nullptr ? std::function<void()>(callback) : std::function<void()>());
        // Then the sessions created so far get the hardware description.
        callbacks.emplace_back([] { corvelin::get_system_info_session_updater().on_hardware_info_loaded(); });
        sys_info::load_hardware_info(callbacks);
    });
}

CVL_API char const* cvl_info_get_os_architecture(void) {
    // Each of these getters answers "" when its lookup throws.
    return guarded_call("cvl_info_get_os_architecture", "", [] { return sys_info::get_architecture(); });
}
CVL_API char const* cvl_info_get_os_name(void) {
    return guarded_call("cvl_info_get_os_name", "", [] { return sys_info::get_os_name(); });
}
CVL_API char const* cvl_info_get_os_version(void) {
    return guarded_call("cvl_info_get_os_version", "", [] { return sys_info::get_os_version(); });
}
CVL_API char const* cvl_info_get_host_user_name(void) {
    return guarded_call("cvl_info_get_host_user_name", "", [] { return sys_info::get_user_name(); });
}
CVL_API char const* cvl_info_get_computer_name(void) {
    return guarded_call("cvl_info_get_computer_name", "", [] { return sys_info::get_computer_name(); });
}

// Checks run in order: loaded first, then path. A null path before loading therefore answers
// hardware_info_not_loaded, not null_argument.
CVL_API cvl_error_code cvl_dump_device_info_to_file(char const* path) {
    return guarded_call("cvl_dump_device_info_to_file", cvl_error_code{error::hardware_report_write_failed},
                        [path]() -> cvl_error_code {
                            if (!sys_info::hardware_info_is_loaded()) {
                                return error::hardware_info_not_loaded;
                            }
                            if (path == nullptr) {
                                return error::null_argument;
                            }
                            auto const code = sys_info::dump_to_file(path);
                            if (code != error::success) {
                                log::global_log.log(log::info, "Failure to dump hardware info to {} with code {}",
                                                    path, code);
                            }
                            return code;
                        });
}

CVL_API char const* cvl_generate_device_id(char const* engine_name, cvl_device_id_generator generator) {
    return guarded_call("cvl_generate_device_id", "", [engine_name, generator]() -> char const* {
        // The module is absent before main modules start and after their shutdown; ask_module then
        // yields an empty string.
        auto const module = corvelin::singleton<corvelin::device_idz::unix_impl>::get();
        auto const ask_module = [&module] { return module ? module->get_device_id() : std::string(); };
        std::string generated_device_id = ask_module();
        // Case choice when the module has no ID: an empty or "default" engine asks the module
        // again. Any other name uses the generator if one is given; for example, engine "x" with a
        // null generator leaves the ID empty.
        if (generated_device_id.empty()) {
            std::string const engine = engine_name != nullptr ? engine_name : "";
            if (!engine.empty() && engine != "default") {
                if (generator != nullptr) {
                    log::global_log.log(log::info, "Generating new DeviceID using {} engine", engine);
                    // Zero-filled, so a generator that writes fewer bytes leaves a terminator in
                    // place.
                    char buffer[generator_buffer_size] = {};
                    generator(buffer, sizeof buffer);
                    // A generator may fill the buffer without a terminator.
                    generated_device_id.assign(buffer, strnlen(buffer, sizeof buffer));
                }
            } else {
                log::global_log.log(log::info, "Generating new DeviceID using Corvelin Default");
                generated_device_id = ask_module();
            }
        }
        // An empty result never overwrites the stored device_id; "" is still returned to the host.
        if (!generated_device_id.empty()) {
            corvelin::device_id::set(generated_device_id);
        }
        // The calling thread's own copy: the text one thread holds stays
        // intact while other threads ask.
        return corvelin::thread_text_copies::hold("cvl_generate_device_id", generated_device_id);
    });
}

CVL_API char const* cvl_info_get_version(void) { return library_version; }
