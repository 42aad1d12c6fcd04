#pragma once

#include <string>

#include <boost/hana/adapt_struct.hpp>

namespace corvelin::types {

// Attaches the game's own user identifier to the current session.
struct session_info_update_external_user_id {
    std::string external_user_id;
};

// Attaches the game's own play-session identifier to the current session.
struct session_info_update_external_session_id {
    std::string external_session_id;
};

}  // namespace corvelin::types

BOOST_HANA_ADAPT_STRUCT(corvelin::types::session_info_update_external_user_id, external_user_id);
BOOST_HANA_ADAPT_STRUCT(corvelin::types::session_info_update_external_session_id, external_session_id);
