#pragma once

#include <cstdint>
#include <string>

#include "diagnostics/iware/fixed_text.h"

// Operating-system, kernel and memory facts from the release files, uname
// and "/proc/meminfo". Every call reads its source afresh; an unreadable
// source gives empty texts and zeros.
namespace iware::system {

struct OS_info_t {
    std::string name;       // the short name ("NAME")
    std::string full_name;  // the descriptive name ("PRETTY_NAME")
    std::uint32_t major = 0;
    std::uint32_t minor = 0;
    std::uint32_t patch = 0;
    std::uint32_t build_number = 0;
};

enum class kernel_t : std::uint8_t { windows_nt = 0, linux = 1, darwin = 2, unknown = 3 };

struct kernel_info_t {
    kernel_t variant = kernel_t::unknown;
    std::uint32_t major = 0;
    std::uint32_t minor = 0;
    std::uint32_t patch = 0;
    std::uint32_t build_number = 0;
};

struct memory_t {
    std::uint64_t physical_available = 0;
    std::uint64_t physical_total = 0;
    std::uint64_t virtual_available = 0;
    std::uint64_t virtual_total = 0;
};

// The release as OS_info reads it, held in place for the crash path.
struct os_release_t {
    iware::detail::fixed_text<128> name;
    iware::detail::fixed_text<256> full_name;
    std::uint32_t major = 0;
    std::uint32_t minor = 0;
    std::uint32_t patch = 0;
    std::uint32_t build_number = 0;
};

// "/etc/os-release", else "/usr/lib/os-release", else "/etc/lsb-release".
OS_info_t OS_info();
kernel_info_t kernel_info() noexcept;
// Safe in a signal handler.
memory_t memory() noexcept;
// OS_info without allocation, for the crash path.
void OS_info(os_release_t& out) noexcept;

namespace detail {

// The readers behind the functions above, over any files. os_release_from
// answers whether one of the three files could be opened.
bool os_release_from(char const* os_release, char const* fallback_os_release, char const* lsb_release,
                     os_release_t& out) noexcept;
OS_info_t OS_info_from(char const* os_release, char const* fallback_os_release, char const* lsb_release);
memory_t memory_from(char const* meminfo_path) noexcept;
kernel_info_t kernel_info_from(char const* system_name, char const* release) noexcept;

}  // namespace detail

}  // namespace iware::system
