/*
 * Logs the build identifier of a playtest lookup and does nothing more: the unnamed callback
 * parameter is never stored or called.
 */
#include "session/playtest_lookup.h"

#include "foundation/log.h"

namespace corvelin::session {

void get_playtest_info(std::string const& build_id,
                       std::function<void(http_comm::http_response<types::get_list_playtest_response> const&)>) {
    log::global_log.log(log::info, "Fetch playtest info for build_id {}", build_id);
}

}  // namespace corvelin::session
