#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/hana/adapt_struct.hpp>

#include "http_comm/http_request.h"
#include "http_comm/http_response.h"

namespace corvelin {

struct update_session_playtest_payload {
    std::string playtest_id;
};

}  // namespace corvelin

BOOST_HANA_ADAPT_STRUCT(corvelin::update_session_playtest_payload, playtest_id);

namespace corvelin {

// PUT of the playtest identifier onto the session resource.
class update_session_playtest
    : public http_comm::topic<http_comm::http_request<update_session_playtest_payload, std::string>,
                              http_comm::http_response<void>> {
public:
    static constexpr unsigned int success_status = 204;
    static constexpr char const* topic_name = "update session info with playtest";

    void assemble(std::string const& base_url, std::string const& namespace_, std::string const& game_version_id,
                  std::string const& token, std::string const& session_id,
                  update_session_playtest_payload const& body,
                  std::function<void(http_comm::http_response<void> const&)> callback);
};

// Makes sure the session of one session start carries its playtest
// identifier, tells the host once which playtest that is, and reports the
// outcome once as (success, session identifier, playtest identifier). Used
// on the host's thread only; it lives in shared pointers held by the
// callbacks of the requests it is waiting for.
class playtest_to_session_updater : public std::enable_shared_from_this<playtest_to_session_updater> {
public:
    using finished_callback = std::function<void(bool, std::string const&, std::string const&)>;
    using available_callback = std::function<void(char const*)>;

    static std::shared_ptr<playtest_to_session_updater> create(std::string const& base_url,
                                                               std::string const& namespace_,
                                                               std::string const& game_version_id,
                                                               std::string const& token,
                                                               finished_callback finished_callback,
                                                               available_callback playtest_available_callback);

    playtest_to_session_updater(playtest_to_session_updater const&) = delete;
    playtest_to_session_updater& operator=(playtest_to_session_updater const&) = delete;

    std::shared_ptr<playtest_to_session_updater> get();

    void on_session_created(std::string const& session_id);
    void on_playtest_available(std::string const& playtest_id);
    void update_session_with_playtest(std::string const& session_id, std::string const& playtest_id);
    void on_playtest_sent_finished(bool ok, std::string const& session_id, std::string const& playtest_id);

    std::optional<std::string> playtest_id;
    // Set by the session start when its request already carries the
    // playtest identifier: no separate update is needed then.
    std::atomic<bool> playtest_already_sent{false};

private:
    playtest_to_session_updater(std::string const& base_url, std::string const& namespace_,
                                std::string const& game_version_id, std::string const& token,
                                finished_callback finished_callback, available_callback playtest_available_callback);

    std::string base_url;
    std::string namespace_;
    std::string game_version_id;
    std::string token;
    std::vector<finished_callback> playtest_sent_finished_callbacks;
    available_callback playtest_available_callback;
};

}  // namespace corvelin
