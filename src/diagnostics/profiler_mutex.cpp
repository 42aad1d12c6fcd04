/*
 * A single function-local static mutex, built on first use and shared by every caller.
 */
#include "diagnostics/profiler_mutex.h"

namespace corvelin::profiler {

std::mutex& profiler_mutex() {
    static std::mutex mutex;
    return mutex;
}

}  // namespace corvelin::profiler
