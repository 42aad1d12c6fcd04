/*
 * Turns the backend's answer to a session creation into process state: the session and profile
 * identifiers, the profiling switches and the recorder values in the host's INI file. It then
 * reports the outcome to the host's callbacks. apply_answer runs its steps in a fixed order: store
 * the identifiers, copy the switches, reset the recorder settings, write the file only for a real
 * 201, then read the file back for the log. The returned lambda calls apply_answer before it
 * builds the record, so the callbacks see the applied state. All state goes through the settings'
 * get and set functions; this file keeps none of its own.
 */
#include "session/session_start_callback.h"

#include <string>

#include "config/recorder_ini.h"
#include "config/settings.h"
#include "foundation/log.h"
#include "http_comm/common.h"

namespace corvelin::session::pc_session_impl {

namespace {

// Renders a boolean switch for the verbose log lines.
char const* on_off(bool on) { return on ? "ON" : "OFF"; }

// Runs only for a 201. The log lines read the values back through get, so they show what the
// settings hold after the set.
void store_session(types::session_created_info const& answer) {
    session_id::set(answer.session_id);
    log::global_log.log(log::info, "Session Started: {}", session_id::get());
    profile_id::set(answer.user_id);
    log::global_log.log(log::info, "Profile ID: [{}] obtained", profile_id::get());
}

// Runs whatever the status, so a failed answer also sets every switch from its decoded
// configuration.
void apply_switches(types::web_configuration const& config) {
    enable_battery_profiling::set(config.enable_battery_profiling);
    enable_cpu_profiling::set(config.enable_cpu_profiling);
    enable_crashreporter::set(config.enable_crashreporter);
    enable_gpu_profiling::set(config.enable_gpu_profiling);
    enable_memory_profiling::set(config.enable_memory_profiling);
    enable_microprofile::set(config.enable_microprofile);
    store_dxdiag::set(config.store_dxdiag);
    enable_hitch_reporter::set(config.hitch_reporter.enable_hitch_reporter);
    hitch_min_fps::set(config.hitch_reporter.hitch_min_fps);
    hitch_min_duration_ms::set(config.hitch_reporter.hitch_min_duration_ms);
}

// Each answer returns the in-memory recorder settings to their defaults; the answer's own recorder
// values reach only the INI file, through write_recorder.
void reset_recorder() {
    fps::set(fps::default_val);
    kps::set(kps::default_val);
    store_crash_video::set(store_crash_video::default_val);
    subtitle::set(subtitle::default_val);
    total_seconds::set(total_seconds::default_val);
}

// Writes the five recorder keys into the file at path, one setting call per key, in a fixed order.
void write_recorder(std::string const& path, types::web_configuration const& config) {
    fps::set_to_ini_file(path, config.fps);
    kps::set_to_ini_file(path, config.kps);
    store_crash_video::set_to_ini_file(path, config.store_crash_video);
    // A subtitle that could break the file's lines, or that is too long for
    // a recorder value, is refused; the other keys are written all the same.
    subtitle::set_to_ini_file(path, config.subtitle);
    total_seconds::set_to_ini_file(path, config.total_seconds);
}

// Reads the recorder keys back from the file while logging what is in force.
void read_back_and_log(std::string const& path) {
    // Recorder values are read from the file rather than the settings, because reset_recorder has
    // just put the settings back to defaults; the switches come from the settings.
    auto const line = [](char const* format, auto const& value) { log::global_log.log(log::verbose, format, value); };
    log::global_log.log(log::verbose, "Web Config Retrieved:");
    line(" --Web Config-- enable_battery_profiling = {}", on_off(enable_battery_profiling::get()));
    line(" --Web Config-- enable_cpu_profiling = {}", on_off(enable_cpu_profiling::get()));
    line(" --Web Config-- enable_crashreporter = {}", on_off(enable_crashreporter::get()));
    line(" --Web Config-- enable_gpu_profiling = {}", on_off(enable_gpu_profiling::get()));
    line(" --Web Config-- enable_memory_profiling = {}", on_off(enable_memory_profiling::get()));
    line(" --Web Config-- enable_microprofile = {}", on_off(enable_microprofile::get()));
    line(" --Web Config-- store_crash_video = {}", on_off(store_crash_video::get_from_ini_file(path)));
    line(" --Web Config-- store_dxdiag = {}", on_off(store_dxdiag::get()));
    line(" --Web Config-- fps = {}", fps::get_from_ini_file(path));
    line(" --Web Config-- kps = {}", kps::get_from_ini_file(path));
    line(" --Web Config-- subtitle = {}", subtitle::get_from_ini_file(path));
    line(" --Web Config-- total_seconds = {}", total_seconds::get_from_ini_file(path));
}

// 201 is the only success. Any other status, including a transport failure reported in
// response.error, is logged as an error but still flows through the switch and recorder steps
// below.
void apply_answer(http_comm::create_session_v2_with_device_and_thirdparty::ResponseType const& response) {
    auto const& answer = response.data;
    bool const created = response.status == http_comm::create_session_v2_with_device_and_thirdparty::success_status;
    if (created) {
        store_session(answer);
    } else {
        log::global_log.log(log::error, "Starting session err: http: [{}], socket: [{}]", response.status,
                            response.error);
    }
    apply_switches(answer.configurations);
    reset_recorder();
    std::string const path = config_path::get();
    // A failed answer decodes to zeros: it must not overwrite the host's file.
    if (created && !session_id::get().empty()) {
        write_recorder(path, answer.configurations);
    }
    read_back_and_log(path);
    // Profiling is reported as disabled when either the microprofile switch taken from the answer
    // or the SDK setting is off.
    if (!enable_microprofile::get() || !enable_sdk::get()) {
        log::global_log.log(log::info, "--Web Config-- Profiling is disabled");
    }
    if (!enable_crashreporter::get()) {
        log::global_log.log(log::info, "--Web Config-- Crash Reporting is disabled");
    }
}

}  // namespace

// The list is copied into the lambda, so the caller's vector may go away before the answer
// arrives.
session_answer_callback get_store_session_and_web_configuration_callback(std::vector<session_callback> const& callbacks) {
    return [callbacks](http_comm::create_session_v2_with_device_and_thirdparty::ResponseType const& response) {
        apply_answer(response);
        // Every response header is logged at verbose level before the trace id is picked out.
        for (auto const& header : response.headers) {
            log::global_log.log(log::verbose, "{}: {}", header.name, header.value);
        }
        // HTTP/2 delivers header names in lower case, so the name is matched
        // without regard to case; the last such header wins.
        std::string const trace_id = http_comm::get_last_header_value("X-Qv-Traceid", response.headers);
        // Value-initialised, so any field not set below is zero or null.
        cvl_callback_http_response record{};
        record.http_status = static_cast<std::int32_t>(response.status);
        // The same 201 test as apply_answer; whether a session identifier came back plays no part
        // here.
        record.success = response.status == http_comm::create_session_v2_with_device_and_thirdparty::success_status;
        // The pointer borrows trace_id's buffer and stays valid only until the lambda returns, so
        // a callback that keeps it must copy it.
        record.trace_id = trace_id.c_str();
        for (auto const& callback : callbacks) {
            if (callback) {
                // Taken anew for each callback: an earlier one may have changed them.
                std::string const session = session_id::get();
                std::string const profile = profile_id::get();
                callback(record, session.c_str(), profile.c_str());
            }
        }
    };
}

}  // namespace corvelin::session::pc_session_impl
