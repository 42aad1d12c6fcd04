#include "diagnostics/crash/crash_signal_hold.h"

#include "diagnostics/crash/crash_syscalls.h"

namespace corvelin::crash_signal_hold {

namespace {

// Only the thread that holds the crash-dump lock writes or reads it.
std::uint64_t mask_on_entry = 0;

}  // namespace

hold::hold() noexcept { crash_sys::sigprocmask(SIG_SETMASK, &held, &mask_on_entry); }

hold::~hold() { crash_sys::sigprocmask(SIG_SETMASK, &mask_on_entry, nullptr); }

host_mask::host_mask() noexcept { crash_sys::sigprocmask(SIG_SETMASK, &mask_on_entry, nullptr); }

host_mask::~host_mask() { crash_sys::sigprocmask(SIG_SETMASK, &held, nullptr); }

}  // namespace corvelin::crash_signal_hold
