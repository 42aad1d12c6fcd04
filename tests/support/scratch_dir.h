#pragma once

#include <filesystem>
#include <string>

namespace corvelin::test {

// A fresh folder under the system's temporary folder, removed with its
// contents when the object goes away.
class scratch_dir {
public:
    scratch_dir();
    ~scratch_dir();

    scratch_dir(scratch_dir const&) = delete;
    scratch_dir& operator=(scratch_dir const&) = delete;

    std::filesystem::path const& path() const noexcept { return path_; }
    std::string operator/(std::string const& name) const { return (path_ / name).string(); }

    // Writes `content` as the whole file (binary).
    static void write_file(std::filesystem::path const& file, std::string const& content);
    static std::string read_file(std::filesystem::path const& file);

private:
    std::filesystem::path path_;
};

}  // namespace corvelin::test
