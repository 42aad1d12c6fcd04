/*
 * Writes fixed values into the namespace, key, build, game version, session and playtest settings,
 * with the base URL taken from the caller.
 */
#include "support/known_session.h"

#include "config/settings.h"

namespace corvelin::test {

void set_known_session(std::string const& base_url) {
    base_url::set(base_url);
    namespace_::set("studio");
    api_key::set("key-1");
    build_id::set("build-7");
    game_version_id::set("gv-3");
    session_id::set("session-9");
    playtest_id::set("playtest-2");
}

}  // namespace corvelin::test
