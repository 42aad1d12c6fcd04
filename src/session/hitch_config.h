#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include <boost/hana/adapt_struct.hpp>

#include "http_comm/http_request.h"
#include "http_comm/http_response.h"

namespace corvelin::types {

// The hitch reporter's configuration of a namespace. An empty answer gives
// these defaults; any other body sets every member from itself, so a member
// it lacks or mistypes reads false or 0.
struct game_config_response {
    bool enable_hitch_reporter = false;
    std::uint32_t hitch_min_fps = 10;
    std::uint32_t hitch_min_duration_ms = 500;
    std::uint32_t hitch_cooldown_ms = 5000;
    std::uint32_t hitch_startup_grace_ms = 2000;
};

}  // namespace corvelin::types

BOOST_HANA_ADAPT_STRUCT(corvelin::types::game_config_response, enable_hitch_reporter, hitch_min_fps,
                        hitch_min_duration_ms, hitch_cooldown_ms, hitch_startup_grace_ms);

namespace corvelin {

// GET of the namespace's hitch configuration; only 200 is a success.
class get_game_config_topic : public http_comm::topic<http_comm::http_request<void, std::string>,
                                                      http_comm::http_response<types::game_config_response>> {
public:
    static constexpr unsigned int success_status = 200;
    static constexpr char const* topic_name = "get hitch config";

    void assemble(std::string const& base_url, std::string const& namespace_, std::string const& token,
                  std::function<void(http_comm::http_response<types::game_config_response> const&)> callback);
};

}  // namespace corvelin
