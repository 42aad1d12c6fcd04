#include "diagnostics/crash/crash_time.h"

#include <atomic>

namespace corvelin::crash_time {

namespace {

static_assert(std::atomic<bool>::is_always_lock_free, "the crash mark is read in a signal handler");

// Sequentially consistent on both sides: with the publishing side's swap it
// forms the handshake of crash_published_text.
std::atomic<bool> begun{false};

}  // namespace

void begin() noexcept { begun.store(true); }

bool has_begun() noexcept { return begun.load(); }

}  // namespace corvelin::crash_time
