#pragma once

#include <string>
#include <vector>

namespace corvelin::file_manip {

// Appends to `found` the path of every entry directly inside `folder` whose
// file name contains `name_part` (every entry when it is empty). A folder that
// cannot be listed throws std::filesystem::filesystem_error.
void find_file(std::vector<std::string>& found, std::string name_part, std::string folder);

// The application's own location is not known on this platform: both are
// empty.
std::string get_application_path();
std::string get_application_dir();

}  // namespace corvelin::file_manip
