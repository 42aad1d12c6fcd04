#pragma once

#include <functional>
#include <string>
#include <vector>

#include "http_comm/http_response.h"

namespace corvelin::types {

struct playtest_build {
    std::string build_id;
    std::string platform;
    std::string version;
};

struct playtest_data {
    std::string id;
    std::string name;
    std::string description;
    std::string status;
    bool is_active = false;
    std::string namespace_;
    std::string game_version_id;
    std::string start_date;
    std::string end_date;
    std::string created_at;
    std::vector<playtest_build> builds;
};

struct get_list_playtest_response {
    std::vector<playtest_data> data;
};

}  // namespace corvelin::types

namespace corvelin::session {

// Asks which playtests belong to a build. The backend offers no such lookup
// to this client: it only logs, never sends and never answers, and it keeps
// nothing of the callback.
void get_playtest_info(std::string const& build_id,
                       std::function<void(http_comm::http_response<types::get_list_playtest_response> const&)> callback);

}  // namespace corvelin::session
