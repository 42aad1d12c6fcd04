#pragma once

#include <cstddef>
#include <initializer_list>

#include "foundation/log.h"

// Log lines of the crash path. They are formatted into static buffers while
// the crash files are written and reach the host's log callback only once
// every file is on disk: the callback is the host's code, and whatever it
// does then can no longer cost the report.
namespace corvelin::crash_log {

// Keeps one line made of the given pieces; lines past the capacity are
// dropped, and so is the part of a line that does not fit.
void add(log::log_severity severity, std::initializer_list<char const*> pieces) noexcept;

// Hands the kept lines to the host's log callback in order, then forgets
// them. The callback runs under the host-code deadline: should it not have
// returned when the deadline passes, the process ends by `signal`. Where no
// deadline can be kept (no watcher thread), the lines are dropped. The
// caller holds the crash path's signal hold; the callback runs with the mask
// the thread had at the handler's entry (crash_signal_hold::host_mask).
void deliver(int signal) noexcept;

}  // namespace corvelin::crash_log
