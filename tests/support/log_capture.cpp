/*
 * Installs a logger callback that appends each delivered line under the mutex and removes it on
 * destruction, while the readers copy or scan the lines under that same lock.
 */
#include "support/log_capture.h"

namespace corvelin::test {

log_capture::log_capture(cvl_log_severity level) {
    // The callback captures this, so the destructor must replace it before the object goes away.
    log::set_callback([this](cvl_log_severity severity, char const* message) {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.emplace_back(severity, message);
    });
    log::set_severity(level);
}

log_capture::~log_capture() {
    log::set_callback({});
    log::set_severity(static_cast<cvl_log_severity>(0));
}

std::vector<std::pair<cvl_log_severity, std::string>> log_capture::lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
}

std::vector<std::string> log_capture::messages() const {
    std::vector<std::string> result;
    // lines() hands back a copy taken under the lock, so this loop runs without holding it.
    for (auto const& line : lines()) {
        result.push_back(line.second);
    }
    return result;
}

bool log_capture::contains(std::string const& fragment) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto const& line : lines_) {
        if (line.second.find(fragment) != std::string::npos) {
            return true;
        }
    }
    return false;
}

void log_capture::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
}

}  // namespace corvelin::test
