/*
 * Fetches the game config over HTTP through the curl request sender. On a success status, the
 * hitch fields are copied into the settings, and the host is then told the outcome through its
 * callback. The remaining hitch entry points have no work on this platform and answer
 * feature_unavailable_on_platform. The one exception is a null upload progress callback, which is
 * accepted.
 */
#include "corvelin/cvl_hitch.h"

#include <string>

#include "config/settings.h"
#include "foundation/c_boundary.h"
#include "foundation/error.h"
#include "foundation/log.h"
#include "http_comm/common.h"
#include "http_comm/curl_http_worker.h"
#include "http_comm/request_sender.h"
#include "session/hitch_config.h"

namespace {

using corvelin::guarded_call;
using game_config_answer = corvelin::http_comm::http_response<corvelin::types::game_config_response>;

// The enable flag, minimum FPS and minimum duration are always overwritten. The cooldown and grace
// values are kept when the answer carries 0. The log line reads both back from the settings, so it
// shows the values actually in force.
void apply_hitch_config(corvelin::types::game_config_response const& config) {
    corvelin::enable_hitch_reporter::set(config.enable_hitch_reporter);
    corvelin::hitch_min_fps::set(config.hitch_min_fps);
    corvelin::hitch_min_duration_ms::set(config.hitch_min_duration_ms);
    // 0 means the backend has no opinion on these two.
    if (config.hitch_cooldown_ms != 0) {
        corvelin::hitch_cooldown_ms::set(config.hitch_cooldown_ms);
    }
    if (config.hitch_startup_grace_ms != 0) {
        corvelin::hitch_startup_grace_ms::set(config.hitch_startup_grace_ms);
    }
    corvelin::log::global_log.log(corvelin::log::info,
                                  "[HitchConfig] Config applied: enable_hitch_reporter={}, hitch_min_fps={}, "
                                  "hitch_min_duration_ms={}, hitch_cooldown_ms={}, hitch_startup_grace_ms={}",
                                  config.enable_hitch_reporter ? "true" : "false", config.hitch_min_fps,
                                  config.hitch_min_duration_ms, corvelin::hitch_cooldown_ms::get(),
                                  corvelin::hitch_startup_grace_ms::get());
}

}  // namespace

CVL_API cvl_error_code cvl_fetch_hitch_config(cvl_hitch_config_callback callback) {
    // The fallback is success, so an exception thrown here reaches the host as success.
    return guarded_call("cvl_fetch_hitch_config", cvl_error_code{corvelin::error::success}, [&]() -> cvl_error_code {
        auto const base_url = corvelin::base_url::get();
        auto const namespace_ = corvelin::namespace_::get();
        // Both values are needed before any request is sent; either one being empty ends the call
        // without network traffic.
        if (base_url.empty() || namespace_.empty()) {
            corvelin::log::global_log.log(
                corvelin::log::warning,
                "[HitchConfig] Cannot fetch hitch config \xE2\x80\x94 base_url or namespace is missing.");
            return corvelin::error::hitch_config_needs_base_url_and_namespace;
        }
        // Handed to the sender and run when the answer arrives. It captures the callback by value
        // rather than referring to this call's locals.
        auto on_answer = [callback](game_config_answer const& answer) {
            // Only the exact success status counts. Any other status, including a transport
            // failure, leaves every hitch setting as it was.
            bool const ok = answer.status == corvelin::get_game_config_topic::success_status;
            if (ok) {
                apply_hitch_config(answer.data);
            } else {
                corvelin::log::global_log.log(
                    corvelin::log::warning,
                    "[HitchConfig] Failed to fetch hitch config (http={}, socket={}). Hitch detection remains "
                    "disabled.",
                    answer.status, answer.error);
            }
            if (callback == nullptr) {
                return;
            }
            // The record below holds this string's c_str pointer, so the text is valid only until
            // the callback returns.
            std::string const trace_id = corvelin::http_comm::get_last_header_value("X-Qv-Traceid", answer.headers);
            cvl_callback_http_response const record{static_cast<int32_t>(answer.status), ok, trace_id.c_str()};
            // The values come from the settings after any application. On a failed fetch, the host
            // therefore receives the earlier values.
            callback(&record, corvelin::enable_hitch_reporter::get(), corvelin::hitch_min_fps::get(),
                     corvelin::hitch_min_duration_ms::get());
        };
        using sender = corvelin::http_comm::request_sender<corvelin::http_comm_impl::curl,
                                                           decltype(&corvelin::get_game_config_topic::assemble)>;
        // The outcome reaches the host through the callback only.
        sender::send(base_url, namespace_, corvelin::api_key::get(), on_answer);
        // Success here means only that the request was handed to the sender, not that a config
        // arrived.
        return corvelin::error::success;
    });
}

CVL_API cvl_error_code cvl_set_hitching_video_location(char const*) {
    return corvelin::error::feature_unavailable_on_platform;
}
CVL_API cvl_error_code cvl_set_is_hitching(bool) { return corvelin::error::feature_unavailable_on_platform; }
CVL_API cvl_error_code cvl_hitch_tick(float) { return corvelin::error::feature_unavailable_on_platform; }
CVL_API cvl_error_code cvl_flush_hitch_queue(void) { return corvelin::error::feature_unavailable_on_platform; }
CVL_API cvl_error_code cvl_set_hitch_machine_info(char const*) {
    return corvelin::error::feature_unavailable_on_platform;
}

CVL_API cvl_error_code cvl_set_upload_progress_callback(cvl_upload_progress_callback callback) {
    // Clearing the callback is accepted; installing any callback is refused.
    return callback == nullptr ? corvelin::error::success : corvelin::error::feature_unavailable_on_platform;
}
