/*
 * Makes a fresh folder like scratch_dir does and removes it on destruction. A failed mkdtemp
 * throws std::system_error carrying errno.
 */
#include "support/scratch_folder.h"

#include <stdlib.h>

#include <string>
#include <system_error>
#include <vector>

namespace corvelin::test {

scratch_folder::scratch_folder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "corvelin-test-XXXXXX").string();
    // mkdtemp needs a writable, null-terminated buffer, which it rewrites in place.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (::mkdtemp(buffer.data()) == nullptr) {
        throw std::system_error(errno, std::generic_category(), "mkdtemp");
    }
    path_ = buffer.data();
}

scratch_folder::~scratch_folder() {
    std::error_code ignored;
    // Removal errors are ignored, since a destructor must not throw.
    std::filesystem::remove_all(path_, ignored);
}

}  // namespace corvelin::test
