#pragma once

#include <functional>
#include <string>

#include <boost/hana/adapt_struct.hpp>

#include "http_comm/http_request.h"
#include "http_comm/http_response.h"

namespace corvelin {

// Marks a user as a participant of a playtest's channel for one session.
struct create_playtest_participant_payload {
    std::string channel_id;  // the playtest identifier
    std::string session_id;
    std::string user_id;
};

}  // namespace corvelin

BOOST_HANA_ADAPT_STRUCT(corvelin::create_playtest_participant_payload, channel_id, session_id, user_id);

namespace corvelin {

// POST of a participant into the channel named by `channel_id`.
class create_participant_topic
    : public http_comm::topic<http_comm::http_request<create_playtest_participant_payload, std::string>,
                              http_comm::http_response<void>> {
public:
    static constexpr unsigned int success_status = 201;
    static constexpr char const* topic_name = "create channel participant based on session";

    void assemble(std::string const& base_url, std::string const& namespace_, std::string const& token,
                  std::string const& channel_id, create_playtest_participant_payload const& body,
                  std::function<void(http_comm::http_response<void> const&)> callback);
};

// Once a session is known to belong to a playtest, marks the signed-in user
// as a participant of that playtest's channel and logs the answer. It keeps
// only its four texts; each call sends one request.
class playtest_participant_creator {
public:
    playtest_participant_creator(std::string const& base_url, std::string const& namespace_, std::string const& token,
                                 std::string const& user_id)
        : base_url(base_url), namespace_(namespace_), token(token), user_id(user_id) {}

    void on_playtest_session_updated(std::string const& session_id, std::string const& playtest_id) const;

private:
    std::string const base_url;
    std::string const namespace_;
    std::string const token;
    std::string const user_id;
};

}  // namespace corvelin
