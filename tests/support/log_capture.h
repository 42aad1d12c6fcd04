/*
 * Declares a non-copyable collector whose lines are guarded by one mutex, so appends from the
 * logger callback and reads from the test never overlap.
 */
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "foundation/log.h"

namespace corvelin::test {

// Collects what the library's logger delivers to the host while alive.
class log_capture {
public:
    explicit log_capture(cvl_log_severity level = CVL_LOG_DEBUG);
    ~log_capture();

    log_capture(log_capture const&) = delete;
    log_capture& operator=(log_capture const&) = delete;

    std::vector<std::pair<cvl_log_severity, std::string>> lines() const;
    std::vector<std::string> messages() const;
    bool contains(std::string const& fragment) const;
    void clear();

private:
    // Mutable so the const readers can lock it.
    mutable std::mutex mutex_;
    std::vector<std::pair<cvl_log_severity, std::string>> lines_;
};

}  // namespace corvelin::test
