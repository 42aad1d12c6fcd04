/*
 * Builds and combines u8path values, storing text given directly as it is and turning any
 * std::filesystem path or directory entry into its generic form.
 */
#include "foundation/u8path.h"

namespace corvelin {

u8path::u8path(std::string const& text) : path_(text) {}

// A null pointer gives the empty path instead of constructing from null.
u8path::u8path(char const* text) : path_(text != nullptr ? std::filesystem::path(text) : std::filesystem::path()) {}

u8path::u8path(std::filesystem::path const& path) : path_(path.generic_string()) {}

u8path::u8path(std::filesystem::directory_entry const& entry) : path_(entry.path().generic_string()) {}

u8path& u8path::operator=(std::filesystem::path const& path) {
    path_ = path.generic_string();
    return *this;
}

u8path& u8path::operator=(char const* text) {
    *this = u8path(text);
    return *this;
}

u8path& u8path::operator=(wchar_t const* text) {
    if (text == nullptr) {
        path_.clear();
        return *this;
    }
    path_ = std::filesystem::path(text).generic_string();
    return *this;
}

// The joined path goes through the path constructor, so the result is stored in generic form.
u8path u8path::operator/(u8path const& right) const { return u8path(path_ / right.path_); }

u8path u8path::operator/(std::filesystem::path const& right) const { return *this / u8path(right); }

u8path u8path::operator/(std::string const& right) const { return *this / u8path(right); }

u8path u8path::operator/(char const* right) const { return *this / u8path(right); }

}  // namespace corvelin
