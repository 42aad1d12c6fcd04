/*
 * Builds and sends the request that adds the signed-in user to a playtest's channel as a
 * participant. The topic's assemble fills a POST whose path braces take the namespace and the
 * playtest identifier as channel, and keeps the callback. The creator hands its four texts to a
 * curl-backed sender, and the answer only produces a log line.
 */
#include "session/playtest_participant_creator.h"

#include <utility>

#include "foundation/log.h"
#include "http_comm/curl_http_worker.h"
#include "http_comm/request_sender.h"
#include "session/endpoint_headers.h"

namespace corvelin {

void create_participant_topic::assemble(std::string const& base_url, std::string const& namespace_,
                                        std::string const& token, std::string const& channel_id,
                                        create_playtest_participant_payload const& body,
                                        std::function<void(http_comm::http_response<void> const&)> callback) {
    // The namespace and channel identifier fill the matching braces of the path, and the token
    // goes into the backend headers.
    request.assemble_req(http_comm::http_method{"POST"},
                         base_url + "/channel/public/namespaces/{namespace}/channels/{channelId}/participants",
                         http_comm::backend_request_headers(token),
                         {{"namespace", namespace_}, {"channelId", channel_id}}, {}, body);
    this->callback = std::move(callback);
}

void playtest_participant_creator::on_playtest_session_updated(std::string const& session_id,
                                                               std::string const& playtest_id) const {
    create_playtest_participant_payload const body{playtest_id, session_id, user_id};
    // The payload is captured by copy, so the log line still has its texts when the answer arrives
    // after this call has returned.
    auto on_answer = [body](http_comm::http_response<void> const& response) {
        // Only a transport error of 0 together with status 201 counts as created; a 200 answer,
        // for example, is logged as a failure.
        bool const created = response.error == 0 && response.status == create_participant_topic::success_status;
        log::global_log.log(log::info,
                            created ? "User {} has been marked as participant for playtest {} in session {}"
                                    : "Failed to mark user {} as participant for playtest {} in session {}.",
                            body.user_id, body.channel_id, body.session_id);
    };
    // A refused send is not reported: participation is best effort.
    using sender = http_comm::request_sender<http_comm_impl::curl, decltype(&create_participant_topic::assemble)>;
    sender::send(base_url, namespace_, token, playtest_id, body, std::move(on_answer));
}

}  // namespace corvelin
