#pragma once

#include <cstdint>
#include <string>

// The recorder settings mirrored in the host's INI file (the file named by
// `config_path`), section "recorder". `set_to_ini_file` writes the value to
// the file and makes it the setting's value, whatever became of the write,
// except a subtitle longer than 1 KiB, which is refused with a warning;
// `get_from_ini_file` reads the key back into the setting's value, leaving it
// unchanged when the key is missing, empty or unreadable, and answers the
// effective value. Neither touches a local-configuration pin.
namespace corvelin {

namespace fps {
void set_to_ini_file(std::string const& path, unsigned int const& frames_per_second);
std::uint32_t get_from_ini_file(std::string const& path);
}  // namespace fps

namespace kps {
void set_to_ini_file(std::string const& path, unsigned int const& keys_per_second);
std::uint32_t get_from_ini_file(std::string const& path);
}  // namespace kps

namespace total_seconds {
void set_to_ini_file(std::string const& path, unsigned int const& seconds);
std::uint32_t get_from_ini_file(std::string const& path);
}  // namespace total_seconds

namespace subtitle {
void set_to_ini_file(std::string const& path, std::string const& subtitle_type);
std::string get_from_ini_file(std::string const& path);
}  // namespace subtitle

namespace store_crash_video {
void set_to_ini_file(std::string const& path, bool const& store);
bool get_from_ini_file(std::string const& path);
}  // namespace store_crash_video

}  // namespace corvelin
