/*
 * Buffers crash-path log lines in a static array of sixteen fixed-size texts: add formats each
 * into the next free slot, and deliver passes them, oldest first, to the host's log callback, then
 * starts over.
 */
#include "diagnostics/crash/crash_log.h"

#include "diagnostics/crash/crash_signal_hold.h"
#include "diagnostics/crash/crash_text.h"
#include "diagnostics/crash/host_code_deadline.h"

namespace corvelin::crash_log {

namespace {

// Room for two full paths, as in the minidump rename warning, plus 512 bytes of other text.
constexpr std::size_t line_capacity = 2 * crash_text_utils::path_capacity + 512;
constexpr std::size_t max_lines = 16;

struct kept_line {
    log::log_severity severity;
    crash_text_utils::fixed_text<line_capacity> text;
};

// Only the thread that holds the crash-dump lock writes or reads these.
kept_line lines[max_lines];
std::size_t line_count = 0;

}  // namespace

void add(log::log_severity severity, std::initializer_list<char const*> pieces) noexcept {
    if (line_count == max_lines) {
        return;
    }
    kept_line& line = lines[line_count++];
    line.severity = severity;
    line.text.clear();
    for (char const* piece : pieces) {
        line.text.append(piece);
    }
}

void deliver(int signal) noexcept {
    std::size_t const count = line_count;
    // Cleared before the deadline check, so the lines are forgotten even when none can be
    // delivered.
    line_count = 0;
    host_code_deadline::watch const deadline(signal);
    if (!deadline.started()) {
        return;
    }
    crash_signal_hold::host_mask const host_code;
    for (std::size_t i = 0; i < count; ++i) {
        log::deliver_line(lines[i].severity, lines[i].text.c_str());
    }
}

}  // namespace corvelin::crash_log
