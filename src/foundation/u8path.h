#pragma once

#include <filesystem>
#include <string>

namespace corvelin {

// A path whose text goes in and out as UTF-8. Values derived from other
// paths keep the generic (forward-slash) form, which is what the host sees.
class u8path {
public:
    u8path() = default;
    u8path(std::string const& text);
    u8path(char const* text);
    u8path(std::filesystem::path const& path);
    u8path(std::filesystem::directory_entry const& entry);

    u8path& operator=(std::filesystem::path const& path);
    u8path& operator=(char const* text);
    // Throws the path type's conversion error for text that is not valid
    // wide text.
    u8path& operator=(wchar_t const* text);

    operator std::filesystem::path const&() const noexcept { return path_; }
    std::filesystem::path const& path() const noexcept { return path_; }
    operator std::string() const { return path_.generic_string(); }

    // A right side with a root replaces the left side.
    u8path operator/(u8path const& right) const;
    u8path operator/(std::filesystem::path const& right) const;
    u8path operator/(std::string const& right) const;
    u8path operator/(char const* right) const;

    void clear() noexcept { path_.clear(); }

private:
    std::filesystem::path path_;
};

}  // namespace corvelin
