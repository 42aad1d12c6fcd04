#pragma once

#include <cstdint>
#include <functional>

// The device layer's own message sink: one process-wide function that the
// system information points at the library's logger.
namespace iware::log {

enum severity : std::uint8_t { error = 1, warning = 2, info = 4, verbose = 8 };

using log_callback = std::function<void(severity, char const*)>;

// Installs a copy of `callback`; an empty one removes the sink. Safe while
// other threads emit: the previous sink is released after its running call.
void set_callback(log_callback const& callback);

// Hands one message to the sink, if there is one. Not for the crash path.
void emit(severity level, char const* text);

}  // namespace iware::log
