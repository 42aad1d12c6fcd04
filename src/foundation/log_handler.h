#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/log.h"

namespace corvelin::log {

// Writes to a stream it does not own; the stream must outlive the sink.
template <class Stream>
class log_reference_sink {
public:
    explicit log_reference_sink(Stream& stream) noexcept : stream_(&stream) {}

    log_reference_sink& operator<<(std::string_view text) {
        stream_->write(text.data(), static_cast<std::streamsize>(text.size()));
        return *this;
    }

private:
    Stream* stream_;
};

// Owns a sink of any type that accepts `sink << std::string_view`.
class log_sink_interface {
public:
    class log_sink_concept {
    public:
        virtual ~log_sink_concept() = default;
        virtual void operator<<(std::string_view text) = 0;
    };

    template <class T>
    class log_sink_model final : public log_sink_concept {
    public:
        explicit log_sink_model(T sink) : sink_(std::move(sink)) {}
        void operator<<(std::string_view text) override { sink_ << text; }

    private:
        T sink_;
    };

    template <class T, class = std::enable_if_t<!std::is_same_v<std::decay_t<T>, log_sink_interface>>>
    log_sink_interface(T sink) : sink_(std::make_unique<log_sink_model<T>>(std::move(sink))) {}

    log_sink_interface(log_sink_interface&&) noexcept = default;
    log_sink_interface& operator=(log_sink_interface&&) noexcept = default;
    log_sink_interface(log_sink_interface const&) = delete;
    log_sink_interface& operator=(log_sink_interface const&) = delete;

    // Writing to a moved-from wrapper does nothing.
    log_sink_interface& operator<<(std::string_view text) {
        if (sink_) {
            *sink_ << text;
        }
        return *this;
    }

private:
    std::unique_ptr<log_sink_concept> sink_;
};

// Turns records into text lines through an fmt format with the named fields
// {tag}, {severity} and {message}, and writes each line to every sink. It
// adds no line end of its own. Not synchronized: configure it before use.
class log_handler {
public:
    struct empty_sinks_construct_tag {};

    // One sink: the process's standard output.
    log_handler();
    explicit log_handler(log_sink_interface sink);
    explicit log_handler(empty_sinks_construct_tag);

    // Never throws: a record whose line format fmt rejects is dropped, and a
    // failing sink does not keep the others from their line.
    void operator()(log_record const& record) const noexcept;

    // Lets the logger skip formatting records below the threshold.
    bool accepts(log_severity severity) const noexcept;

    static std::string log_severity_string(log_severity severity);

    void set_severity(log_severity threshold) noexcept { threshold_ = threshold; }

    // The pointer stays valid until the next add_sink.
    log_sink_interface* add_sink(log_sink_interface sink);
    log_sink_interface* get_sink_ptr_at(long index);
    log_sink_interface const* get_sink_ptr_at(long index) const;

    void line_format(std::string format) { line_format_ = std::move(format); }
    std::string const& line_format() const noexcept { return line_format_; }

private:
    log_severity threshold_ = verbose;
    std::string line_format_ = "[{tag}] [{severity}] {message}";
    // Mutable: writing a line changes the sinks, not the handler's settings.
    mutable std::vector<log_sink_interface> sinks_;
};

}  // namespace corvelin::log
