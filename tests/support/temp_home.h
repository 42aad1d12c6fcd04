#pragma once

#include <filesystem>
#include <string>

#include "support/scratch_dir.h"

namespace corvelin::test {

// Points "HOME" at a fresh scratch folder for as long as it lives, so the
// product folder (~/.corvelin/) is made there.
class temp_home {
public:
    temp_home();
    ~temp_home();

    temp_home(temp_home const&) = delete;
    temp_home& operator=(temp_home const&) = delete;

    std::filesystem::path const& path() const noexcept { return dir_.path(); }
    std::filesystem::path product_folder() const { return dir_.path() / ".corvelin"; }

private:
    scratch_dir dir_;
};

}  // namespace corvelin::test
