/*
 * Reads operating-system release, kernel and memory facts; only OS_info_from allocates, copying
 * the fixed texts into std::string. The detail readers take paths or uname strings as arguments,
 * and the public functions at the end only supply the system paths and the uname call.
 * os_release_from parses KEY=value lines from the first os-release file that opens and turns to
 * lsb-release only when neither does. Version numbers and meminfo sizes go through read_unsigned,
 * so a missing number reads as 0.
 */
#include "diagnostics/iware/system.h"

#include <cstring>
#include <string_view>

#include <sys/utsname.h>

#include "diagnostics/iware/line_reader.h"
#include "diagnostics/iware/log.h"
#include "diagnostics/iware/text_scan.h"

namespace iware::system {

namespace {

using iware::detail::after_equals;
using iware::detail::line_reader;
using iware::detail::read_unsigned;
using iware::detail::read_version;
using iware::detail::starts_with;

// Drops one closing and then one opening double quote, if present: the stored value "Fedora Linux"
// with its quotes becomes Fedora Linux, and an unquoted value stays as it was.
template <std::size_t N>
void strip_quotes(iware::detail::fixed_text<N>& text) noexcept {
    std::string_view value = text.view();
    if (!value.empty() && value.back() == '"') {
        value.remove_suffix(1);
    }
    if (!value.empty() && value.front() == '"') {
        value.remove_prefix(1);
    }
    // `value` still points into `text`: go through a copy.
    char copy[N];
    std::memcpy(copy, value.data(), value.size());
    text.assign(std::string_view(copy, value.size()));
}

void read_os_release(line_reader& reader, os_release_t& out) noexcept {
    std::string_view line;
    while (reader.next(line)) {
        if (starts_with(line, "NAME")) {
            out.name.assign(after_equals(line));
        } else if (starts_with(line, "PRETTY_NAME")) {
            out.full_name.assign(after_equals(line));
        } else if (starts_with(line, "VERSION_ID")) {
            std::string_view version = after_equals(line);
            // Only the opening quote is removed here, and read_version is told to stop at the
            // closing one: VERSION_ID="22.04" gives major 22 and minor 4, while patch and
            // build_number stay 0.
            if (!version.empty() && version.front() == '"') {
                version.remove_prefix(1);
            }
            // Zeroed first because read_version may stop early and would otherwise leave numbers
            // from an earlier VERSION_ID line.
            out.major = out.minor = out.patch = out.build_number = 0;
            read_version(version, true, {&out.major, &out.minor, &out.patch, &out.build_number});
        }
    }
    // Quotes are stripped once, after the last assignment, so PRETTY_NAME="Ubuntu 22.04 LTS" ends
    // as Ubuntu 22.04 LTS.
    strip_quotes(out.name);
    strip_quotes(out.full_name);
}

void read_lsb_release(line_reader& reader, os_release_t& out) noexcept {
    std::string_view line;
    while (reader.next(line)) {
        if (starts_with(line, "DISTRIB_ID")) {
            out.name.assign(after_equals(line));
        } else if (starts_with(line, "DISTRIB_RELEASE")) {
            out.major = out.minor = out.patch = out.build_number = 0;
            read_version(after_equals(line), false, {&out.major, &out.minor, &out.patch, &out.build_number});
        } else if (starts_with(line, "DISTRIB_DESCRIPTION")) {
            auto const quote = line.find('"');
            // Without a quote the whole value after "=" is taken; with one,
            // DISTRIB_DESCRIPTION="Ubuntu 22.04.3 LTS" yields Ubuntu 22.04.3 LTS.
            if (quote == std::string_view::npos) {
                out.full_name.assign(after_equals(line));
                continue;
            }
            // The line's last character closes the description, whatever
            // it is.
            std::string_view description = line.substr(quote + 1);
            if (!description.empty()) {
                description.remove_suffix(1);
            }
            out.full_name.assign(description);
        }
    }
}

}  // namespace

namespace detail {

// The first os-release path that opens decides the result, even if it holds none of the keys.
// lsb-release is read only when neither opens, and the answer is then whether it opened; out is
// reset first.
bool os_release_from(char const* os_release, char const* fallback_os_release, char const* lsb_release,
                     os_release_t& out) noexcept {
    out = os_release_t{};
    for (char const* path : {os_release, fallback_os_release}) {
        line_reader reader(path);
        if (reader.is_open()) {
            read_os_release(reader, out);
            return true;
        }
    }
    line_reader reader(lsb_release);
    read_lsb_release(reader, out);
    return reader.is_open();
}

memory_t memory_from(char const* path) noexcept {
    memory_t answer;
    line_reader reader(path);
    std::string_view line;
    while (reader.next(line)) {
        auto const colon = line.find(':');
        // Each value is the number after the colon, scaled from kibibytes to bytes: MemTotal:
        // 16318480 kB gives 16710123520. A line without a colon scans from its end and yields 0.
        std::size_t pos = colon == std::string_view::npos ? line.size() : colon + 1;
        std::uint64_t const bytes = read_unsigned(line, pos) * 1024;
        if (starts_with(line, "MemTotal")) {
            answer.physical_total = bytes;
        } else if (starts_with(line, "MemAvailable")) {
            answer.physical_available = bytes;
        } else if (starts_with(line, "VmallocTotal")) {
            answer.virtual_total = bytes;
        } else if (starts_with(line, "VmallocUsed")) {
            // Uses whichever VmallocTotal was read before, so this depends on that line coming
            // earlier in the file.
            answer.virtual_available = answer.virtual_total - bytes;
        }
    }
    return answer;
}

OS_info_t OS_info_from(char const* os_release, char const* fallback_os_release, char const* lsb_release) {
    os_release_t release;
    if (!os_release_from(os_release, fallback_os_release, lsb_release, release)) {
        iware::log::emit(iware::log::warning, "No operating-system release file could be read");
    }
    OS_info_t answer;
    answer.name = release.name.str();
    answer.full_name = release.full_name.str();
    answer.major = release.major;
    answer.minor = release.minor;
    answer.patch = release.patch;
    answer.build_number = release.build_number;
    return answer;
}

kernel_info_t kernel_info_from(char const* system_name, char const* release) noexcept {
    kernel_info_t answer;
    std::string_view const name(system_name);
    // Only Linux and Darwin are recognised; windows_nt is never chosen here.
    answer.variant = name == "Linux" ? kernel_t::linux : name == "Darwin" ? kernel_t::darwin : kernel_t::unknown;
    // Any non-digit character separates the numbers: 5.15.0-91-generic gives 5, 15 and 0, with
    // build_number 91.
    read_version(release, false, {&answer.major, &answer.minor, &answer.patch, &answer.build_number});
    return answer;
}

}  // namespace detail

namespace {

constexpr char const os_release_path[] = "/etc/os-release";
constexpr char const fallback_os_release_path[] = "/usr/lib/os-release";
constexpr char const lsb_release_path[] = "/etc/lsb-release";

}  // namespace

void OS_info(os_release_t& out) noexcept {
    detail::os_release_from(os_release_path, fallback_os_release_path, lsb_release_path, out);
}

OS_info_t OS_info() { return detail::OS_info_from(os_release_path, fallback_os_release_path, lsb_release_path); }

kernel_info_t kernel_info() noexcept {
    struct utsname names {};
    // On failure every field keeps its default: an unknown kernel and all numbers 0.
    if (::uname(&names) != 0) {
        return kernel_info_t{};
    }
    return detail::kernel_info_from(names.sysname, names.release);
}

memory_t memory() noexcept { return detail::memory_from("/proc/meminfo"); }

}  // namespace iware::system
