#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

#include "corvelin/cvl_log.h"

namespace corvelin::log {

enum log_severity : std::int32_t {
    verbose = 0,
    debug = 1,
    info = 2,
    warning = 3,
    error = 4,
};

class log_record {
public:
    log_record() = default;
    log_record(log_severity severity, std::string tag, std::string message)
        : severity_(severity), tag_(std::move(tag)), message_(std::move(message)) {}

    log_severity severity() const noexcept { return severity_; }
    std::string const& tag() const noexcept { return tag_; }
    std::string const& message() const noexcept { return message_; }

    void severity(log_severity value) noexcept { severity_ = value; }
    void tag(std::string_view value) { tag_.assign(value); }
    void message(std::string_view value) { message_.assign(value); }

private:
    log_severity severity_ = verbose;
    std::string tag_;
    std::string message_;
};

using host_callback = std::function<void(cvl_log_severity, char const*)>;

// Hands records to the host's log callback, filtered by the host's mask.
class sdk_log_handler {
public:
    void operator()(log_record const& record) const;

    static cvl_log_severity to_sdk_severity(log_severity severity) noexcept;
    static bool is_severity_allowed(cvl_log_severity flag) noexcept;

    // Lets the logger skip formatting a line that nobody would receive.
    bool accepts(log_severity severity) const noexcept;
};

// Hands a finished line to the host's callback when its severity is enabled,
// without formatting or allocating: for the crash path, whose lines are
// written into fixed buffers.
void deliver_line(log_severity severity, char const* text) noexcept;

// Sets the delivery mask from a host level (a flag and every flag below it).
void set_severity(cvl_log_severity level) noexcept;
// Replaces the host callback; an empty function stops delivery. Safe while
// other threads log: a running callback is released only after it returns.
void set_callback(host_callback const& callback);

namespace detail {

// Format arguments as the logger passes them to fmt: a null C text must not
// end the game, and enums go out as their numbers.
template <class T>
decltype(auto) safe_arg(T const& value) noexcept {
    if constexpr (std::is_same_v<T, char const*> || std::is_same_v<T, char*>) {
        return value != nullptr ? static_cast<char const*>(value) : "(null)";
    } else if constexpr (std::is_enum_v<T>) {
        return static_cast<std::underlying_type_t<T>>(value);
    } else {
        return (value);
    }
}

template <class Handler, class = void>
struct has_accepts : std::false_type {};
template <class Handler>
struct has_accepts<Handler, std::void_t<decltype(std::declval<Handler const&>().accepts(log_severity{}))>>
    : std::true_type {};

}  // namespace detail

template <class Handler>
class logger {
public:
    explicit logger(std::string tag, Handler handler = Handler{})
        : tag_(std::move(tag)), handler_(std::move(handler)) {}

    // Never throws: a format that fmt rejects is delivered as its raw text,
    // and whatever the handler throws stays here.
    template <class... Args>
    void log(log_severity severity, char const* format, Args const&... args) noexcept {
        try {
            if constexpr (detail::has_accepts<Handler>::value) {
                if (!handler_.accepts(severity)) {
                    return;
                }
            }
            std::string_view const format_text = format != nullptr ? std::string_view(format) : std::string_view();
            fmt::basic_memory_buffer<char, 500> buffer;
            try {
                fmt::vformat_to(fmt::appender(buffer), fmt::string_view(format_text.data(), format_text.size()),
                                fmt::make_format_args(detail::safe_arg(args)...));
            } catch (fmt::format_error const&) {
                buffer.clear();
                buffer.append(format_text.data(), format_text.data() + format_text.size());
            }
            handler_(log_record(severity, tag_, std::string(buffer.data(), buffer.size())));
        } catch (...) {
        }
    }

    std::string const& tag() const noexcept { return tag_; }
    Handler& handler() noexcept { return handler_; }

private:
    std::string tag_;
    Handler handler_;
};

// The process-wide logger, tag "CorvelinCore". It is never destroyed, so a
// thread that logs while the process exits cannot touch a dead object.
extern logger<sdk_log_handler>& global_log;

}  // namespace corvelin::log
