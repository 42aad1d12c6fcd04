#include "config/recorder_ini.h"

#include <cerrno>
#include <cstdlib>
#include <optional>

#include "config/settings.h"
#include "foundation/ini_file.h"
#include "foundation/log.h"

namespace corvelin {
namespace {

// Recorder values are short words and numbers. A longer one comes from a
// broken or hostile answer: it would bloat the host's file and every log line
// that shows the setting.
constexpr std::size_t max_recorder_value_bytes = 1024;

// The leading decimal number of the text as strtoul reads it, low 32 bits
// kept; none when the text does not begin with a number or the number does
// not fit an unsigned long.
std::optional<std::uint32_t> leading_number(std::string const& text) {
    char const* const begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    unsigned long const number = std::strtoul(begin, &end, 10);
    if (end == begin || errno == ERANGE) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(number);
}

template <class Set>
void read_number_into(std::string const& path, char const* section, char const* field, Set set) {
    std::string const text = read_ini(path, section, field);
    if (text.empty()) {
        return;
    }
    if (auto const number = leading_number(text)) {
        set(*number);
    }
}

}  // namespace

void fps::set_to_ini_file(std::string const& path, unsigned int const& frames_per_second) {
    write_ini(std::to_string(frames_per_second), path, section, field);
    set(frames_per_second);
}

std::uint32_t fps::get_from_ini_file(std::string const& path) {
    read_number_into(path, section, field, set);
    return get();
}

void kps::set_to_ini_file(std::string const& path, unsigned int const& keys_per_second) {
    write_ini(std::to_string(keys_per_second), path, section, field);
    set(keys_per_second);
}

std::uint32_t kps::get_from_ini_file(std::string const& path) {
    read_number_into(path, section, field, set);
    return get();
}

void total_seconds::set_to_ini_file(std::string const& path, unsigned int const& seconds) {
    write_ini(std::to_string(seconds), path, section, field);
    set(seconds);
}

std::uint32_t total_seconds::get_from_ini_file(std::string const& path) {
    read_number_into(path, section, field, set);
    return get();
}

void subtitle::set_to_ini_file(std::string const& path, std::string const& subtitle_type) {
    if (subtitle_type.size() > max_recorder_value_bytes) {
        log::global_log.log(log::warning, "Refusing to write INI key [{}] in section [{}]: the value is longer than {} bytes",
                            field, section, static_cast<unsigned long long>(max_recorder_value_bytes));
        return;
    }
    write_ini(subtitle_type, path, section, field);
    set(subtitle_type);
}

std::string subtitle::get_from_ini_file(std::string const& path) {
    std::string text = read_ini(path, section, field);
    if (!text.empty()) {
        set(std::move(text));
    }
    return get();
}

void store_crash_video::set_to_ini_file(std::string const& path, bool const& store) {
    write_ini(store ? "1" : "0", path, section, field);
    set(store);
}

bool store_crash_video::get_from_ini_file(std::string const& path) {
    std::string const text = read_ini(path, section, field);
    if (!text.empty()) {
        set(text != "0");
    }
    return get();
}

}  // namespace corvelin
