#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include <boost/hana/adapt_struct.hpp>

#include "config/settings.h"
#include "diagnostics/system_info.h"
#include "foundation/log.h"
#include "http_comm/http_request.h"
#include "http_comm/http_response.h"

namespace corvelin::types {

// The host's operating-system facts for an existing session.
struct session_info_update_desc {
    std::string computer_name;
    std::string user_name;
    std::string cpu;
    std::uint64_t memory = 0;  // KiB
    std::string operating_system;
    std::string operating_version;
    std::string system_architecture;
};

// The same with the session's playtest.
struct session_info_update_desc_playtest : session_info_update_desc {
    std::string playtest_id;
};

}  // namespace corvelin::types

BOOST_HANA_ADAPT_STRUCT(corvelin::types::session_info_update_desc, computer_name, user_name, cpu, memory,
                        operating_system, operating_version, system_architecture);
BOOST_HANA_ADAPT_STRUCT(corvelin::types::session_info_update_desc_playtest, computer_name, user_name, cpu, memory,
                        operating_system, operating_version, system_architecture, playtest_id);

namespace corvelin::http_comm {

// PUT of the operating-system facts onto the session resource.
class update_session
    : public topic<http_request<types::session_info_update_desc, std::string>, http_response<void>> {
public:
    static constexpr unsigned int success_status = 204;
    static constexpr char const* topic_name = "update session info";

    void assemble(std::string const& base_url, std::string const& namespace_, std::string const& game_version_id,
                  std::string const& token, std::string const& session_id,
                  types::session_info_update_desc const& body,
                  std::function<void(http_response<void> const&)> callback);
};

// The same with a playtest identifier in the body.
class update_session_with_playtest
    : public topic<http_request<types::session_info_update_desc_playtest, std::string>, http_response<void>> {
public:
    static constexpr unsigned int success_status = 204;
    static constexpr char const* topic_name = "update session info with playtest";

    void assemble(std::string const& base_url, std::string const& namespace_, std::string const& game_version_id,
                  std::string const& token, std::string const& session_id,
                  types::session_info_update_desc_playtest const& body,
                  std::function<void(http_response<void> const&)> callback);
};

}  // namespace corvelin::http_comm

namespace corvelin::session {

// A copy of the payload with the host facts filled in from the device
// information as it is now (empty, memory 0, before gathering has ended).
// The computer and user names are taken only while the SDK is enabled; the
// log lines show them in any case.
template <class T>
T gather_os_info(T const& payload) {
    T filled = payload;
    if (enable_sdk::get()) {
        filled.computer_name = std::string(sys_info::get_computer_name());
        filled.user_name = std::string(sys_info::get_user_name());
    }
    filled.system_architecture = sys_info::get_architecture();
    filled.operating_system = sys_info::get_os_name();
    filled.operating_version = sys_info::get_os_version();
    filled.cpu = sys_info::get_cpu_name();
    filled.memory = sys_info::get_total_physical_mem() >> 10;
    auto const line = [](char const* format, char const* text) { log::global_log.log(log::info, format, text); };
    log::global_log.log(log::info, "gather_os_info");
    line("get_computer_name: {}", sys_info::get_computer_name());
    line("get_user_name: {}", sys_info::get_user_name());
    line("get_architecture: {}", sys_info::get_architecture());
    line("get_os_name: {}", sys_info::get_os_name());
    line("get_os_version: {}", sys_info::get_os_version());
    line("get_cpu_name: {}", sys_info::get_cpu_name());
    return filled;
}

}  // namespace corvelin::session
