/*
 * Makes a uniquely named folder under the system's temporary folder with mkdtemp and removes it
 * with its contents on destruction. Two static helpers write and read whole files in binary.
 */
#include "support/scratch_dir.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

namespace corvelin::test {

scratch_dir::scratch_dir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "corvelin-test-XXXXXX").string();
    // mkdtemp fills in the trailing XXXXXX in place, in the string's own writable, null-terminated
    // buffer.
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot create a scratch folder");
    }
    path_ = pattern;
}

scratch_dir::~scratch_dir() {
    std::error_code ignored;
    // Owner permissions are added back to the top folder only, so a test that made it read-only
    // does not block removal. Errors are ignored because a destructor must not throw.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                 ignored);
    std::filesystem::remove_all(path_, ignored);
}

void scratch_dir::write_file(std::filesystem::path const& file, std::string const& content) {
    std::ofstream stream(file, std::ios::binary | std::ios::trunc);
    // Failure to open leaves the file unwritten, with no error.
    stream.write(content.data(), static_cast<std::streamsize>(content.size()));
}

std::string scratch_dir::read_file(std::filesystem::path const& file) {
    std::ifstream stream(file, std::ios::binary);
    // An unopenable file reads as an empty string.
    return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

}  // namespace corvelin::test
