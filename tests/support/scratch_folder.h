#pragma once

#include <filesystem>

namespace corvelin::test {

// A fresh folder under the system's temporary folder, removed with its
// content when the object goes.
class scratch_folder {
public:
    scratch_folder();
    ~scratch_folder();

    scratch_folder(scratch_folder const&) = delete;
    scratch_folder& operator=(scratch_folder const&) = delete;

    std::filesystem::path const& path() const noexcept { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace corvelin::test
