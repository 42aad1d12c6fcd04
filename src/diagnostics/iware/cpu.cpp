/*
 * Reads processor facts for the hardware report from "/proc/cpuinfo", the cache folders of cpu0
 * under "/sys" and `sysconf`. The functions in `detail` take the file or folder to read as an
 * argument, and the public functions pass them the real paths. Vendor, model and the package count
 * fill fixed-size text or a stack array and are `noexcept`, while frequency and cache build
 * `std::string` paths. Each call reads its files afresh, and no state is kept between calls.
 */
#include "diagnostics/iware/cpu.h"

#include <charconv>
#include <cstring>
#include <string_view>

#include <unistd.h>

#include "diagnostics/iware/line_reader.h"
#include "diagnostics/iware/text_scan.h"

namespace iware::cpu {

namespace {

constexpr char const cpuinfo_path[] = "/proc/cpuinfo";
constexpr char const cache_root[] = "/sys/devices/system/cpu/cpu0/cache/index";
// More processor packages than this is not a machine that runs a game.
constexpr std::size_t max_packages = 256;

using iware::detail::line_reader;
using iware::detail::read_unsigned;
using iware::detail::starts_with;

// Only spaces and tabs are skipped, not other white space: "  \tIntel" becomes "Intel".
std::string_view skip_blanks(std::string_view text) noexcept {
    std::size_t at = 0;
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) {
        ++at;
    }
    return text.substr(at);
}

}  // namespace

namespace detail {

// `key` is matched as a line prefix, so "vendor" finds "vendor_id\t: GenuineIntel" and yields
// "GenuineIntel". Only the first matching line counts. A line without a colon yields the whole
// line, and no match or an unreadable file leaves `out` empty.
template <std::size_t N>
void cpuinfo_value_from(char const* path, char const* key, iware::detail::fixed_text<N>& out) noexcept {
    out.clear();
    line_reader reader(path);
    std::string_view line;
    std::string_view const wanted(key);
    while (reader.next(line)) {
        if (!starts_with(line, wanted)) {
            continue;
        }
        auto const colon = line.find(':');
        out.assign(skip_blanks(colon == std::string_view::npos ? line : line.substr(colon + 1)));
        return;
    }
}

// The two text types the public `vendor` and `model_name` fill.
template void cpuinfo_value_from(char const*, char const*, vendor_text&) noexcept;
template void cpuinfo_value_from(char const*, char const*, model_text&) noexcept;

// Only the first "cpu MHz" line is used, the first processor listed.
std::uint64_t frequency_from(char const* path) {
    line_reader reader(path);
    std::string_view line;
    while (reader.next(line)) {
        if (!starts_with(line, "cpu MHz")) {
            continue;
        }
        auto const colon = line.find(':');
        std::string_view number = colon == std::string_view::npos ? std::string_view() : line.substr(colon + 1);
        while (!number.empty() && iware::detail::is_space(number.front())) {
            number.remove_prefix(1);
        }
        double megahertz = 0.0;
        // "2400.000" parses to 2400.0 and returns 2400000000 Hz. Text that does not parse leaves
        // 0, and 0 is returned.
        std::from_chars(number.data(), number.data() + number.size(), megahertz);
        return megahertz > 0.0 ? static_cast<std::uint64_t>(megahertz * 1000000.0) : 0;
    }
    return 0;
}

quantities_t quantities_from(char const* path, std::uint32_t logical) noexcept {
    quantities_t answer;
    answer.logical = logical;
    line_reader reader(path);
    // An unreadable file still reports the logical count, with the other counts at their defaults.
    if (!reader.is_open()) {
        return answer;
    }
    std::uint32_t seen[max_packages];
    std::size_t distinct = 0;
    std::string_view line;
    while (reader.next(line)) {
        if (!starts_with(line, "physical id")) {
            continue;
        }
        std::size_t pos = line.find_first_of("0123456789");
        if (pos == std::string_view::npos) {
            pos = line.size();
        }
        // The number is read from the first digit on the line, e.g. "physical id\t: 1" gives 1. A
        // line without digits starts reading at its end.
        auto const id = static_cast<std::uint32_t>(read_unsigned(line, pos));
        bool known = false;
        for (std::size_t i = 0; i < distinct && !known; ++i) {
            known = seen[i] == id;
        }
        // Identifiers past the 256th distinct one are dropped, so `packages` never exceeds 256.
        if (!known && distinct < max_packages) {
            seen[distinct++] = id;
        }
    }
    // With 16 logical processors and identifiers 0 and 1, `packages` is 2 and `physical` is 16 / 2
    // = 8.
    answer.packages = static_cast<std::uint32_t>(distinct);
    // Without any "physical id" line (some virtual machines and
    // architectures) every logical processor counts as a core.
    answer.physical = distinct == 0 ? logical : logical / answer.packages;
    return answer;
}

cache_t cache_from(std::string const& folder) {
    cache_t answer;
    std::string_view line;
    {
        line_reader reader((folder + "size").c_str());
        if (reader.next(line)) {
            std::size_t pos = 0;
            // "32K" reads 32 and stops at 'K', giving 32 * 1024 = 32768 bytes. A number with no
            // unit letter is taken as bytes.
            std::uint64_t size = read_unsigned(line, pos);
            char const unit = pos < line.size() ? line[pos] : '\0';
            if (unit == 'K') {
                size *= 1024;
            } else if (unit == 'M') {
                size *= 1024 * 1024;
            } else if (unit == 'G') {
                size *= 1024 * 1024 * 1024;
            }
            answer.size = size;
        }
    }
    {
        line_reader reader((folder + "coherency_line_size").c_str());
        if (reader.next(line)) {
            std::size_t pos = 0;
            // A missing file leaves the field at its default.
            answer.line_size = read_unsigned(line, pos);
        }
    }
    {
        // The kernel names the associativity "ways_of_associativity".
        line_reader reader((folder + "ways_of_associativity").c_str());
        if (reader.next(line)) {
            std::size_t pos = 0;
            answer.associativity = static_cast<std::uint8_t>(read_unsigned(line, pos));
        }
    }
    {
        line_reader reader((folder + "type").c_str());
        if (reader.next(line)) {
            std::size_t start = 0;
            while (start < line.size() && iware::detail::is_space(line[start])) {
                ++start;
            }
            std::size_t stop = start;
            while (stop < line.size() && !iware::detail::is_space(line[stop])) {
                ++stop;
            }
            // The first letter is not compared, so "Data" and "data" agree.
            std::string_view const word = line.substr(start, stop - start);
            std::string_view const rest = word.size() > 1 ? word.substr(1) : std::string_view();
            if (starts_with(rest, "nified")) {
                answer.type = cache_type_t::unified;
            } else if (starts_with(rest, "nstruction")) {
                answer.type = cache_type_t::instruction;
            } else if (starts_with(rest, "ata")) {
                answer.type = cache_type_t::data;
            } else if (starts_with(rest, "race")) {
                answer.type = cache_type_t::trace;
            }
        }
    }
    return answer;
}

}  // namespace detail

std::uint64_t frequency() { return detail::frequency_from(cpuinfo_path); }

quantities_t quantities() noexcept {
    // glibc answers this from a fixed-buffer read of "/sys" with no
    // allocation and no lock, which keeps the crash path safe.
    long const online = ::sysconf(_SC_NPROCESSORS_ONLN);
    // A failed or zero `sysconf` result passes 0 as the logical count.
    return detail::quantities_from(cpuinfo_path, online > 0 ? static_cast<std::uint32_t>(online) : 0);
}

// Level 2 reads files under "/sys/devices/system/cpu/cpu0/cache/index2/".
cache_t cache(unsigned level) { return detail::cache_from(std::string(cache_root) + std::to_string(level) + "/"); }

void vendor(vendor_text& out) noexcept { detail::cpuinfo_value_from(cpuinfo_path, "vendor", out); }

void model_name(model_text& out) noexcept { detail::cpuinfo_value_from(cpuinfo_path, "model name", out); }

// These allocating forms copy the fixed-size text into a `std::string`, for callers off the crash
// path.
std::string vendor() {
    vendor_text text;
    vendor(text);
    return text.str();
}

std::string model_name() {
    model_text text;
    model_name(text);
    return text.str();
}

}  // namespace iware::cpu
