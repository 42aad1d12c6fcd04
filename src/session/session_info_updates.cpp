/*
 * Both session-info update topics build their PUT through the shared assemble_session_put helper.
 * They therefore target the same session resource with the same headers and differ only in body
 * type: the plain host facts, or those facts plus a playtest identifier.
 */
#include "session/session_info_updates.h"

#include <utility>

#include "session/session_put.h"

namespace corvelin::http_comm {

// The three identifiers fill the {namespace}, {gameVersionId} and {sessionId} placeholders of the
// shared resource; the callback is kept on the topic for the answer.
void update_session::assemble(std::string const& base_url, std::string const& namespace_,
                              std::string const& game_version_id, std::string const& token,
                              std::string const& session_id, types::session_info_update_desc const& body,
                              std::function<void(http_response<void> const&)> callback) {
    assemble_session_put(*this, base_url, namespace_, game_version_id, token, session_id, body, std::move(callback));
}

// The same PUT as update_session, except that playtest_id travels in the body after the host
// facts, in the order the hana adaptation lists them.
void update_session_with_playtest::assemble(std::string const& base_url, std::string const& namespace_,
                                            std::string const& game_version_id, std::string const& token,
                                            std::string const& session_id,
                                            types::session_info_update_desc_playtest const& body,
                                            std::function<void(http_response<void> const&)> callback) {
    assemble_session_put(*this, base_url, namespace_, game_version_id, token, session_id, body, std::move(callback));
}

}  // namespace corvelin::http_comm
