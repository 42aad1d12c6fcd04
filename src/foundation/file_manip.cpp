/*
 * Lists the direct entries of one folder, without descending, whose file names contain a
 * substring, appending each as the folder joined with the entry's name; the application path
 * helpers always return empty text.
 */
#include "foundation/file_manip.h"

#include <filesystem>

#include "foundation/u8path.h"

namespace corvelin::file_manip {

void find_file(std::vector<std::string>& found, std::string name_part, std::string folder) {
    u8path const base(folder);
    for (auto const& entry : std::filesystem::directory_iterator(base.path())) {
        std::string const name = entry.path().filename().string();
        if (name.find(name_part) != std::string::npos) {
            found.push_back(base / u8path(entry.path().filename()));
        }
    }
}

std::string get_application_path() { return {}; }

std::string get_application_dir() { return {}; }

}  // namespace corvelin::file_manip
