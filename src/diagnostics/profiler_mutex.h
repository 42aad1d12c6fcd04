#pragma once

#include <mutex>

namespace corvelin::profiler {

// Orders every start and stop of the profiler module, wherever it comes
// from (the host's start and stop calls, a session replaced by an external
// account), so that a stop, a start and a restart never interleave.
std::mutex& profiler_mutex();

}  // namespace corvelin::profiler
