#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/hana/adapt_struct.hpp>

#include "http_comm/optional_field.h"

namespace corvelin::types {

// The device a session runs on; also the body of the user-device update.
struct session_v2_user_device_request {
    std::string id;
    std::string name;
    std::string cpu;
    std::string gpu;
    std::uint64_t memory = 0;  // KiB
    std::string operating_system;
    std::string operating_version;
    std::string system_architecture;
    std::string renderer;
};

// The user's account on an external platform.
struct session_v2_user_thirdparty_request {
    std::string platform;
    std::string user_id;
    std::string user_display_name;
    std::string user_email;
    std::optional<std::vector<std::string>> roles;
};

// The body of a session creation. The host facts travel inside
// `user_device`; the top-level ones are part of the wire format but stay
// empty.
struct client_desc_v2_with_device_and_thirdparty_request {
    optional_field<std::string> build_id;
    std::string country;
    std::string computer_username;
    std::string user_name;
    std::string external_session_id;
    std::string external_user_id;
    std::string locale;
    std::string operating_system;
    std::string operating_version;
    std::string system_architecture;
    std::string cpu;
    std::string gpu;
    std::string gpu_driver;
    std::string renderer;
    std::string session_started_at;
    std::string game_version_id;
    std::uint64_t memory = 0;
    optional_field<std::string> playtest_id;
    optional_field<std::string> previous_session_id;
    std::optional<session_v2_user_device_request> user_device;
    std::optional<session_v2_user_thirdparty_request> user_third_party;
};

}  // namespace corvelin::types

BOOST_HANA_ADAPT_STRUCT(corvelin::types::session_v2_user_device_request, id, name, cpu, gpu, memory, operating_system,
                        operating_version, system_architecture, renderer);
BOOST_HANA_ADAPT_STRUCT(corvelin::types::session_v2_user_thirdparty_request, platform, user_id, user_display_name,
                        user_email, roles);
// The member order of the JSON body, which the backend's contract fixes.
BOOST_HANA_ADAPT_STRUCT(corvelin::types::client_desc_v2_with_device_and_thirdparty_request, build_id, country,
                        computer_username, user_name, external_session_id, external_user_id, locale, operating_system,
                        operating_version, system_architecture, playtest_id, previous_session_id, user_device,
                        user_third_party, cpu, gpu, gpu_driver, renderer, session_started_at, memory,
                        game_version_id);
