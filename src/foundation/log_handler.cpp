/*
 * Turns log records into text lines and hands each line to every sink. The call operator first
 * filters by threshold through accepts, then fills line_format_ with the named arguments tag,
 * severity and message. It writes the same finished line to the sinks in the order they were
 * added. add_sink and get_sink_ptr_at hand out pointers into the sink vector, so their lifetime
 * follows the vector.
 */
#include "foundation/log_handler.h"

#include <cstdint>
#include <iostream>

#include <fmt/format.h>

namespace corvelin::log {

// The sink only refers to std::cout, so nothing closes the stream when the handler goes.
log_handler::log_handler() { sinks_.emplace_back(log_reference_sink<std::ostream>(std::cout)); }

log_handler::log_handler(log_sink_interface sink) { sinks_.push_back(std::move(sink)); }

log_handler::log_handler(empty_sinks_construct_tag) {}

bool log_handler::accepts(log_severity severity) const noexcept {
    // Severities rise from verbose 0 to error 4, so a threshold of warning passes only warning and
    // error.
    return static_cast<std::int32_t>(severity) >= static_cast<std::int32_t>(threshold_);
}

void log_handler::operator()(log_record const& record) const noexcept {
    if (!accepts(record.severity())) {
        return;
    }
    // Built before any sink is reached, so a format fmt rejects drops the whole record instead of
    // sending part of a line.
    std::string line;
    try {
        std::string const severity_name = log_severity_string(record.severity());
        fmt::basic_memory_buffer<char, 500> buffer;
        fmt::vformat_to(fmt::appender(buffer), fmt::string_view(line_format_),
                        fmt::make_format_args(fmt::arg("tag", record.tag()), fmt::arg("severity", severity_name),
                                              fmt::arg("message", record.message())));
        line.assign(buffer.data(), buffer.size());
    } catch (...) {
        return;
    }
    for (auto& sink : sinks_) {
        try {
            sink << line;
        } catch (...) {
        }
    }
}

std::string log_handler::log_severity_string(log_severity severity) {
    switch (static_cast<std::int32_t>(severity)) {
        case verbose:
            return "verbose";
        case debug:
            return "debug";
        case info:
            return "info";
        case warning:
            return "warning";
        case error:
            return "error";
        default:
            return "unknow";
    }
}

log_sink_interface* log_handler::add_sink(log_sink_interface sink) {
    sinks_.push_back(std::move(sink));
    // The returned pointer is to the new last element; a later push_back may reallocate and move
    // every sink.
    return &sinks_.back();
}

log_sink_interface* log_handler::get_sink_ptr_at(long index) {
    // Negative and past-the-end indices both answer null rather than throwing.
    if (index < 0 || static_cast<unsigned long>(index) >= sinks_.size()) {
        return nullptr;
    }
    return &sinks_[static_cast<std::size_t>(index)];
}

log_sink_interface const* log_handler::get_sink_ptr_at(long index) const {
    // The const_cast only reaches the shared lookup; nothing is changed through it.
    return const_cast<log_handler*>(this)->get_sink_ptr_at(index);
}

}  // namespace corvelin::log
