#pragma once

#include <optional>
#include <string>

#include <boost/hana/adapt_struct.hpp>

// Bodies of the match endpoints. The member lists below give the JSON order,
// which for two of the requests is not the order of declaration.
namespace corvelin::types {

// Creates a match for the host's own match identifier and type.
struct create_match {
    std::string external_match_id;
    std::string external_match_type;
    std::optional<std::string> playtest_id;  // null when the session has none
    std::string session_id;
    std::string time_start;
    bool is_server = false;
};

// Begins this game's session in a match.
struct begin_match_session {
    std::string match_id;
    std::string session_id;
    std::string time_start;
    bool is_server = false;
};

// Ends this game's session in a match.
struct end_match_session {
    std::string time_end;
    std::string session_id;
    std::string match_id;
    bool is_server = false;
};

// The match record the backend answers a creation with; only `id` is used.
struct create_match_response {
    std::string id;
    std::string game_id;
    std::string playtest_id;
    std::string external_match_id;
    std::string external_match_type;
    std::string time_start;
    std::string time_end;
    std::string created_at;
    std::string updated_at;
    std::string deleted_at;
};

// The match-session record answered to a begin; only `match_id` is used.
struct begin_match_session_response {
    std::string match_id;
    std::string session_id;
    std::string time_end;
    std::string time_start;
    bool is_server = false;
};

}  // namespace corvelin::types

BOOST_HANA_ADAPT_STRUCT(corvelin::types::create_match, playtest_id, external_match_id, external_match_type, time_start,
                        session_id, is_server);
BOOST_HANA_ADAPT_STRUCT(corvelin::types::begin_match_session, match_id, time_start, session_id, is_server);
BOOST_HANA_ADAPT_STRUCT(corvelin::types::end_match_session, time_end, session_id, match_id, is_server);
BOOST_HANA_ADAPT_STRUCT(corvelin::types::create_match_response, id, game_id, playtest_id, external_match_id,
                        external_match_type, time_start, time_end, created_at, updated_at, deleted_at);
BOOST_HANA_ADAPT_STRUCT(corvelin::types::begin_match_session_response, match_id, session_id, time_end, time_start,
                        is_server);
