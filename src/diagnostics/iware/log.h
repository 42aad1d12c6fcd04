#pragma once

#include <cstdint>
#include <functional>
#include <sstream>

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

// Steps over a printf-style length modifier and its conversion letter: every
// 'l' at `position`, then one more character unless the text ends there
// ("lld" and "s" are each stepped over whole). Null stays null.
char const* token_skip(char const* position);

// Appends `text` to the message being built; a null `text` marks the stream
// bad instead and appends nothing.
void log_impl(std::stringstream& message, severity level, char const* text);

}  // namespace iware::log
