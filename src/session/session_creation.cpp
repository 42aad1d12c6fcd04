/*
 * Assembles the v2 session-creation request and gathers what it describes: the optional playtest,
 * previous session and build identifiers, the computer's user name, the game version, a device
 * description and a third-party account. Device data is split into an identity part and a facts
 * part, so the gatherer can log the identity between the two; describe_device joins them for other
 * callers. All values are read from the settings getters and sys_info at call time.
 */
#include "session/session_creation.h"

#include <utility>
#include <vector>

#include "config/settings.h"
#include "diagnostics/system_info.h"
#include "foundation/graphic_utils.h"
#include "foundation/log.h"
#include "session/endpoint_headers.h"

namespace corvelin::http_comm {

void create_session_v2_with_device_and_thirdparty::assemble(
    std::string const& base_url, std::string const& namespace_, std::string const& game_version_id,
    std::string const& token, types::client_desc_v2_with_device_and_thirdparty_request const& body,
    std::function<void(ResponseType const&)> callback) {
    // The namespace and game version identifier fill the matching braces of the path.
    request.assemble_req(http_method{"POST"},
                         base_url + "/profiling/v2/public/namespaces/{namespace}/versions/{gameVersionId}/sessions",
                         backend_request_headers(token), {{"namespace", namespace_}, {"gameVersionId", game_version_id}}, {}, body);
    this->callback = std::move(callback);
}

}  // namespace corvelin::http_comm

namespace corvelin::session {

namespace {

void log_info(char const* format, std::string const& text) { log::global_log.log(log::info, format, text); }

types::session_v2_user_thirdparty_request describe_thirdparty_account() {
    types::session_v2_user_thirdparty_request account;
    account.platform = thirdparty_platform_name::get();
    account.user_id = thirdparty_user_id::get();
    account.user_display_name = thirdparty_display_name::get();
    account.user_email = thirdparty_email_address::get();
    // A role is sent only when the setting is non-empty, as a list of one element; otherwise roles
    // keep their default value.
    if (auto role = thirdparty_quintavel_user_role::get(); !role.empty()) {
        account.roles = std::vector<std::string>{std::move(role)};
    }
    return account;
}

types::session_v2_user_device_request device_identity() {
    types::session_v2_user_device_request device;
    device.id = device_id::get().value_or("");
    device.name = sys_info::get_computer_name();
    device.cpu = sys_info::get_cpu_name();
    return device;
}

void add_device_facts(types::session_v2_user_device_request& device, gpu_name_fallback fallback) {
    device.gpu = sys_info::get_gpu_name();
    // The detector's error text is treated as no GPU, so the setting fallback can replace it.
    if (device.gpu == "Error detecting GPU") {
        device.gpu.clear();
    }
    // With gpu_name_fallback::setting an empty name is taken from the gpu_name setting, which may
    // itself be empty.
    if (device.gpu.empty() && fallback == gpu_name_fallback::setting) {
        device.gpu = gpu_name::get();
    }
    // Shifting right by 10 divides by 1024 and drops the remainder: 17179869184 becomes 16777216.
    device.memory = sys_info::get_total_physical_mem() >> 10;
    device.system_architecture = sys_info::get_architecture();
    device.operating_system = sys_info::get_os_name();
    device.operating_version = sys_info::get_os_version();
    device.renderer = graphic_utils::get_graph_api_str(grph_api::get());
}

}  // namespace

types::session_v2_user_device_request describe_device(gpu_name_fallback fallback) {
    auto device = device_identity();
    add_device_facts(device, fallback);
    return device;
}

template <>
types::client_desc_v2_with_device_and_thirdparty_request
gather_session_info_v2_with_device_and_thirdparty<types::client_desc_v2_with_device_and_thirdparty_request>() {
    log::global_log.log(log::info, "gather_session_info_v2_with_device_and_thirdparty");
    types::client_desc_v2_with_device_and_thirdparty_request description;
    // Empty identifiers are left out, so these fields keep their defaults.
    if (auto playtest = playtest_id::get(); playtest && !playtest->empty()) {
        description.playtest_id = std::move(*playtest);
    }
    if (auto previous = session_id::get(); !previous.empty()) {
        description.previous_session_id = std::move(previous);
    }
    if (auto build = build_id::get(); !build.empty()) {
        description.build_id = std::move(build);
    }
    // The user name is logged before it is moved into the request.
    std::string user_name = sys_info::get_user_name();
    log_info("computer_username: {}", user_name);
    description.computer_username = std::move(user_name);
    description.game_version_id = game_version_id::get();
    // The locale is fixed and not read from the system.
    description.locale = "en-US";
    // The identity is logged before the GPU getter logs a line of its own.
    auto device = device_identity();
    log_info("device_id: {}", device.id);
    log_info("name: {}", device.name);
    log_info("cpu: {}", device.cpu);
    add_device_facts(device, gpu_name_fallback::setting);
    description.user_device = std::move(device);
    description.user_third_party = describe_thirdparty_account();
    return description;
}

}  // namespace corvelin::session
