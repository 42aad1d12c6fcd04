#include "foundation/log.h"

#include <atomic>
#include <memory>

namespace corvelin::log {

namespace {

std::atomic<std::uint8_t> activated_log_severity{0};

// Swapped atomically as a whole, so a logging thread sees the old or the new
// callback and keeps the one it read alive until its call returns.
std::shared_ptr<host_callback const>& log_callback() {
    static auto* holder = new std::shared_ptr<host_callback const>();
    return *holder;
}

// The same callback when the host set a plain function (as the C interface
// does), for the crash path: read with no lock and no reference count, since
// the crashed thread may hold any lock and releasing the last copy of the
// shared callback would free memory.
std::atomic<cvl_log_callback> plain_log_callback{nullptr};

}  // namespace

logger<sdk_log_handler>& global_log = *new logger<sdk_log_handler>("CorvelinCore");

cvl_log_severity sdk_log_handler::to_sdk_severity(log_severity severity) noexcept {
    switch (static_cast<std::uint32_t>(severity)) {
        case verbose:
            return CVL_LOG_VERBOSE;
        case debug:
            return CVL_LOG_DEBUG;
        case info:
            return CVL_LOG_INFO;
        case warning:
            return CVL_LOG_WARNING;
        case error:
            return CVL_LOG_ERROR;
        default:
            return CVL_LOG_INFO;
    }
}

bool sdk_log_handler::is_severity_allowed(cvl_log_severity flag) noexcept {
    return (static_cast<std::uint32_t>(flag) & activated_log_severity.load(std::memory_order_relaxed)) != 0;
}

bool sdk_log_handler::accepts(log_severity severity) const noexcept {
    return is_severity_allowed(to_sdk_severity(severity));
}

void sdk_log_handler::operator()(log_record const& record) const {
    cvl_log_severity const flag = to_sdk_severity(record.severity());
    if (!is_severity_allowed(flag)) {
        return;
    }
    std::shared_ptr<host_callback const> const callback = std::atomic_load(&log_callback());
    if (!callback || !*callback) {
        return;
    }
    (*callback)(flag, record.message().c_str());
}

void deliver_line(log_severity severity, char const* text) noexcept {
    cvl_log_severity const flag = sdk_log_handler::to_sdk_severity(severity);
    if (!sdk_log_handler::is_severity_allowed(flag)) {
        return;
    }
    if (cvl_log_callback const plain = plain_log_callback.load()) {
        plain(flag, text);
        return;
    }
    try {
        std::shared_ptr<host_callback const> const callback = std::atomic_load(&log_callback());
        if (callback && *callback) {
            (*callback)(flag, text);
        }
    } catch (...) {
    }
}

void set_severity(cvl_log_severity level) noexcept {
    auto const value = static_cast<std::int32_t>(level);
    std::uint8_t mask = 0;
    if (value >= 16) {
        mask = 31;
    } else if (value >= 8) {
        mask = 15;
    } else if (value >= 4) {
        mask = 7;
    } else if (value >= 2) {
        mask = 3;
    } else if (value >= 1) {
        mask = 1;
    }
    activated_log_severity.store(mask, std::memory_order_relaxed);
}

void set_callback(host_callback const& callback) {
    auto replacement = std::make_shared<host_callback const>(callback);
    std::atomic_store(&log_callback(), std::move(replacement));
    cvl_log_callback const* const plain = callback.target<cvl_log_callback>();
    plain_log_callback.store(plain != nullptr ? *plain : nullptr);
}

}  // namespace corvelin::log
