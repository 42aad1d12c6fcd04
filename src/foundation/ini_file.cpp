#include "foundation/ini_file.h"

#include <exception>
#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>

// Only the pass-through narrow converter is used (INI texts are UTF-8 bytes),
// and the parser is compiled here from its header.
#define SI_NO_CONVERSION
#define SI_IMPLEMENTATION
#include <SimpleIni.h>

#include "foundation/host_named_file.h"
#include "foundation/log.h"
#include "foundation/regular_file_read.h"
#include "foundation/string_utils.h"
#include "foundation/utils.h"

namespace corvelin {

namespace {

using ini_document = CSimpleIniTempl<char, SI_GenericCase<char>, SI_ConvertA<char>>;

// Settings files are a few lines long; anything larger is not one of ours
// and would only cost the game memory and time.
constexpr std::size_t max_ini_file_bytes = std::size_t{1} << 20;

void configure(ini_document& document, bool utf8) {
    document.SetUnicode(utf8);
    document.SetMultiKey(false);
    document.SetMultiLine(false);
    document.SetSpaces(true);
}

bool contains_any(std::string const& text, std::string_view forbidden) {
    return text.find_first_of(forbidden) != std::string::npos;
}

// Text that comes from the backend ends up in these files: a line break would
// let it add keys or sections of its own, and a NUL would cut it short.
bool is_safe_entry(std::string const& value, std::string const& section, std::string const& key) {
    constexpr std::string_view line_breaks("\r\n\0", 3);
    constexpr std::string_view name_breaks("\r\n\0[]=", 6);
    if (contains_any(section, name_breaks) || contains_any(key, name_breaks)) {
        log::global_log.log(log::warning, "Refusing to write INI key [{}] in section [{}]: the name is not a plain name",
                            key, section);
        return false;
    }
    if (contains_any(value, line_breaks)) {
        log::global_log.log(log::warning, "Refusing to write INI key [{}] in section [{}]: the value holds a line break or NUL",
                            key, section);
        return false;
    }
    return true;
}

// The whole text of a settings file, or no value (with a warning when
// something other than a small regular file stands at the path).
std::optional<std::string> read_settings_file(std::filesystem::path const& path) {
    auto file = read_regular_file(path, max_ini_file_bytes, true);
    switch (file.result) {
        case regular_file_text::outcome::read:
            if (file.whole) {
                return std::move(file.text);
            }
            log::global_log.log(log::warning, "INI file {} is larger than {} bytes, ignoring it", path.generic_string(),
                                static_cast<unsigned long long>(max_ini_file_bytes));
            return std::nullopt;
        case regular_file_text::outcome::not_regular:
            log::global_log.log(log::warning, "INI file {} is not a regular file, ignoring it", path.generic_string());
            return std::nullopt;
        case regular_file_text::outcome::cannot_open:
        case regular_file_text::outcome::read_failed:
            break;
    }
    return std::nullopt;
}

// Loads the file when there is one. False when the file exists but cannot
// be read whole: writing then would drop what it holds. `reason` holds why
// when the path itself could not be followed (a link loop, a folder of no
// access).
bool load_existing(ini_document& document, std::filesystem::path const& path, std::error_code& reason) {
    auto const status = std::filesystem::status(path, reason);
    if (status.type() == std::filesystem::file_type::not_found) {
        reason.clear();
        return true;
    }
    if (reason || status.type() != std::filesystem::file_type::regular) {
        return false;
    }
    auto const text = read_settings_file(path);
    return text && document.LoadData(text->data(), text->size()) >= 0;
}

}  // namespace

std::string read_ini(std::string const& path, std::string const& section, std::string const& key) {
    try {
        if (path.empty() || !utils::file_exists(u8path(path))) {
            return {};
        }
        ini_document document;
        configure(document, false);
        if (auto const text = read_settings_file(u8path(path).path())) {
            document.LoadData(text->data(), text->size());
        }
        char const* value = document.GetValue(conv(section).c_str(), conv(key).c_str(), "");
        return de_conv(value != nullptr ? value : "");
    } catch (std::exception const&) {
        return {};
    }
}

void write_ini(std::string const& value, std::string const& path, std::string const& section, std::string const& key) {
    try {
        if (path.empty() || !is_safe_entry(value, section, key)) {
            return;
        }
        std::filesystem::path const target = u8path(path).path();
        ini_document document;
        configure(document, true);
        std::error_code unreadable;
        if (!load_existing(document, target, unreadable)) {
            if (unreadable) {
                log::global_log.log(log::warning, "Cannot read INI file {}: {}, leaving it unchanged",
                                    target.generic_string(), unreadable.message());
            } else {
                log::global_log.log(log::warning, "Cannot read INI file {}, leaving it unchanged",
                                    target.generic_string());
            }
            return;
        }
        if (document.SetValue(conv(section).c_str(), conv(key).c_str(), conv(value).c_str(), nullptr, true) < 0) {
            return;
        }
        std::string text;
        if (document.Save(text, true) < 0) {
            return;
        }
        // A file the reader would refuse is lost to every later read and
        // write, the host's own keys included.
        if (text.size() > max_ini_file_bytes) {
            log::global_log.log(log::warning,
                                "Refusing to write INI key [{}] in section [{}]: the file would be larger than {} bytes",
                                key, section, static_cast<unsigned long long>(max_ini_file_bytes));
            return;
        }
        // The host's file: a link is followed, and a file it made writable
        // in a folder the game cannot add files to is still written.
        std::error_code failure;
        if (!host_named_file::write_whole(target, text, std::nullopt, failure)) {
            log::global_log.log(log::warning, "Cannot write INI file {}: {}", target.generic_string(),
                                failure.message());
        }
    } catch (std::exception const&) {
    }
}

}  // namespace corvelin
