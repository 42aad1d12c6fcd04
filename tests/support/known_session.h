#pragma once

#include <string>

namespace corvelin::test {

// The settings of a session already made with the backend at `base_url`:
// its identity, key and playtest known, so uploads go out at once.
void set_known_session(std::string const& base_url);

}  // namespace corvelin::test
