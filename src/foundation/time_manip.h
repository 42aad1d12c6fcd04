#pragma once

#include <cstdint>
#include <string>

namespace corvelin {

// The current UTC time, read once from the system clock.
std::string get_time_now_iso8601_utc();             // 2024-03-05T07:08:09Z
std::string get_time_ms_now_iso8601_utc();          // 2024-03-05T07:08:09.042Z
std::string get_time_now_iso8601_utc_alphanum_only();  // 20240305T070809Z

// The same three forms for a given count of nanoseconds since the epoch.
std::string format_iso8601_utc(std::int64_t nanoseconds_since_epoch);
std::string format_iso8601_ms_utc(std::int64_t nanoseconds_since_epoch);
std::string format_iso8601_utc_alphanum_only(std::int64_t nanoseconds_since_epoch);

// 20240305T070809Z -> 2024-03-05T07:08:09Z. Any text of another length than
// 16 logs an error and gives the empty text; the characters are not checked.
std::string convert_file_timestamp_to_iso8601_compliant(std::string const& timestamp);

}  // namespace corvelin
