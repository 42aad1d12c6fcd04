#pragma once

#include <cstdint>
#include <string>

#include "diagnostics/iware/fixed_text.h"

// Processor facts from "/proc/cpuinfo", sysconf and the cache entries under
// "/sys". Every call reads its source afresh; an unreadable source gives
// empty texts and zeros.
namespace iware::cpu {

struct quantities_t {
    std::uint32_t logical = 0;   // processors online
    std::uint32_t physical = 0;  // cores
    std::uint32_t packages = 0;
};

enum class cache_type_t : std::uint8_t { unified = 0, instruction = 1, data = 2, trace = 3 };

struct cache_t {
    std::uint64_t size = 0;       // bytes
    std::uint64_t line_size = 0;  // bytes
    std::uint8_t associativity = 0;
    cache_type_t type = cache_type_t::unified;
};

// Hertz of the first processor; 0 when "/proc/cpuinfo" gives none.
std::uint64_t frequency();
// Safe in a signal handler.
quantities_t quantities() noexcept;
// The cache at index `level` of processor 0.
cache_t cache(unsigned level);
std::string vendor();
std::string model_name();

// The texts of vendor() and model_name() without allocation, for the crash
// path.
using vendor_text = iware::detail::fixed_text<64>;
using model_text = iware::detail::fixed_text<256>;
void vendor(vendor_text& out) noexcept;
void model_name(model_text& out) noexcept;

namespace detail {

// The readers behind the functions above, over any file or folder.
std::uint64_t frequency_from(char const* cpuinfo_path);
quantities_t quantities_from(char const* cpuinfo_path, std::uint32_t logical) noexcept;
cache_t cache_from(std::string const& index_folder);

// The value of the first line that begins with `key`: the rest of the line
// after its first ":" and the blanks and tabs that follow it.
template <std::size_t N>
void cpuinfo_value_from(char const* cpuinfo_path, char const* key, iware::detail::fixed_text<N>& out) noexcept;

}  // namespace detail

}  // namespace iware::cpu
