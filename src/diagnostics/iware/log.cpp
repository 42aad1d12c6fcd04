#include "diagnostics/iware/log.h"

#include <memory>
#include <mutex>
#include <utility>

namespace iware::log {

namespace {

struct sink {
    std::mutex mutex;
    std::shared_ptr<log_callback const> callback;
};

// Never destroyed: a thread may emit while the process exits.
sink& the_sink() {
    static auto* const instance = new sink();
    return *instance;
}

}  // namespace

void set_callback(log_callback const& callback) {
    auto next = callback ? std::make_shared<log_callback const>(callback) : nullptr;
    auto& target = the_sink();
    std::lock_guard<std::mutex> lock(target.mutex);
    target.callback.swap(next);
    // The previous sink dies with `next`, after the lock, or later in a
    // running emit that still holds it.
}

void emit(severity level, char const* text) {
    std::shared_ptr<log_callback const> callback;
    {
        auto& target = the_sink();
        std::lock_guard<std::mutex> lock(target.mutex);
        callback = target.callback;
    }
    if (callback) {
        (*callback)(level, text);
    }
}

char const* token_skip(char const* position) {
    if (position == nullptr) {
        return nullptr;
    }
    while (*position == 'l') {
        ++position;
    }
    return *position != '\0' ? position + 1 : position;
}

void log_impl(std::stringstream& message, severity /*level*/, char const* text) {
    if (text == nullptr) {
        message.setstate(std::ios_base::badbit);
        return;
    }
    message << text;
}

}  // namespace iware::log
