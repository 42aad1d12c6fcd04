/*
 * Formats nanosecond counts since the epoch as UTC text in three ISO 8601 layouts, and reads the
 * system clock for the current-time variants. Each formatter goes through format_utc, which splits
 * off whole seconds and fills its own calendar fields on every call; the millisecond form appends
 * its own fraction and zone letter. A separate routine reshapes the compact file timestamp into
 * the hyphenated form.
 */
#include "foundation/time_manip.h"

#include <chrono>
#include <cstdio>
#include <ctime>

#include "foundation/log.h"

namespace corvelin {

namespace {

constexpr std::int64_t nanoseconds_per_second = 1'000'000'000;
constexpr std::int64_t nanoseconds_per_millisecond = 1'000'000;

std::int64_t now_in_nanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The profiler's threads and the host's thread format times at once, so the
// calendar fields must not come from a shared static result.
std::string format_utc(std::int64_t nanoseconds_since_epoch, char const* format) {
    std::time_t const seconds = static_cast<std::time_t>(nanoseconds_since_epoch / nanoseconds_per_second);
    std::tm fields{};
    // gmtime_r fills only the caller's own fields; when the seconds cannot be converted the result
    // is the empty text.
    if (gmtime_r(&seconds, &fields) == nullptr) {
        return {};
    }
    char text[64];
    // strftime answers 0 when the text would not fit in 64 bytes, which also gives the empty text.
    std::size_t const length = std::strftime(text, sizeof(text), format, &fields);
    return std::string(text, length);
}

}  // namespace

std::string format_iso8601_utc(std::int64_t nanoseconds_since_epoch) {
    return format_utc(nanoseconds_since_epoch, "%FT%TZ");
}

std::string format_iso8601_ms_utc(std::int64_t nanoseconds_since_epoch) {
    // For 1'700'000'000'042'000'000 ns this gives 1'700'000'000'042 ms with remainder 42, written
    // as ".042Z" after the seconds part, which format_utc leaves without a zone letter.
    auto const milliseconds = static_cast<int>((nanoseconds_since_epoch / nanoseconds_per_millisecond) % 1000);
    char fraction[8];
    std::snprintf(fraction, sizeof(fraction), ".%03dZ", milliseconds);
    return format_utc(nanoseconds_since_epoch, "%FT%T") + fraction;
}

std::string format_iso8601_utc_alphanum_only(std::int64_t nanoseconds_since_epoch) {
    return format_utc(nanoseconds_since_epoch, "%Y%m%dT%H%M%SZ");
}

std::string get_time_now_iso8601_utc() { return format_iso8601_utc(now_in_nanoseconds()); }

std::string get_time_ms_now_iso8601_utc() { return format_iso8601_ms_utc(now_in_nanoseconds()); }

std::string get_time_now_iso8601_utc_alphanum_only() { return format_iso8601_utc_alphanum_only(now_in_nanoseconds()); }

std::string convert_file_timestamp_to_iso8601_compliant(std::string const& timestamp) {
    if (timestamp.size() != 16) {
        log::global_log.log(log::error, "Cannot convert [{}] to iso8601, invalid input format", timestamp);
        return {};
    }
    std::string result;
    result.reserve(20);
    // Index 8 ('T') and index 15 ('Z') are skipped: "20240305T070809Z" yields 2024, 03, 05 from
    // offsets 0, 4, 6 and 07, 08, 09 from offsets 9, 11, 13.
    result.append(timestamp, 0, 4).append("-");
    result.append(timestamp, 4, 2).append("-");
    result.append(timestamp, 6, 2).append("T");
    result.append(timestamp, 9, 2).append(":");
    result.append(timestamp, 11, 2).append(":");
    result.append(timestamp, 13, 2).append("Z");
    return result;
}

}  // namespace corvelin
