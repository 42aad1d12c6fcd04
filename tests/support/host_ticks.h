#pragma once

#include <chrono>
#include <functional>

namespace corvelin::test {

// Calls cvl_tick, as a host's frame loop does, until `done` holds or the
// time runs out; answers whether it held.
bool tick_until(std::function<bool()> const& done, std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Keeps ticking for the whole duration, for checks that nothing more comes.
void tick_for(std::chrono::milliseconds duration);

}  // namespace corvelin::test
