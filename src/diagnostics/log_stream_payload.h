#pragma once

#include <string>
#include <vector>

#include <boost/hana/adapt_struct.hpp>

namespace corvelin::types {

// The body of one log-stream upload: the playtest's identifiers and the
// collected lines, oldest first, each exactly as the host gave it.
struct log_stream_payload {
    std::string build_id;
    std::string game_version_id;
    std::string session_id;
    std::vector<std::string> logs;
};

}  // namespace corvelin::types

BOOST_HANA_ADAPT_STRUCT(corvelin::types::log_stream_payload, build_id, game_version_id, session_id, logs);
