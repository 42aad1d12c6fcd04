/*
 * Creates crash folders and files with owner-only modes through raw system calls. `create_folders`
 * makes each missing level of a path in turn, and `open_private` opens through private_files and
 * then narrows the mode. `create_exclusive` refuses any name already taken, and `join` builds a
 * path into a caller's path_text.
 */
#include "diagnostics/crash_files.h"

#include <fcntl.h>

#include "diagnostics/crash_syscalls.h"
#include "foundation/private_files.h"

namespace corvelin::crash_files {

namespace {

constexpr int private_folder_mode = 0700;
constexpr int private_file_mode = 0600;

bool is_folder(char const* path) noexcept {
    int const fd = crash_sys::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    crash_sys::close(fd);
    return true;
}

}  // namespace

bool create_folders(char const* path) noexcept {
    crash_text_utils::path_text prefix;
    prefix.append(path);
    // An empty or over-long path is refused, since making the folders of a truncated prefix would
    // make the wrong folder.
    if (prefix.empty() || prefix.truncated()) {
        return false;
    }
    if (is_folder(prefix.c_str())) {
        return true;
    }
    // Every prefix that ends before a separator, then the whole path.
    char const* text = path;
    // For "/a/b", end 1 is skipped (text[1] is 'a'), end 2 makes "/a" and end 4, the full size,
    // makes "/a/b".
    for (std::size_t end = 1; end <= prefix.size(); ++end) {
        if (end < prefix.size() && text[end] != '/') {
            continue;
        }
        crash_text_utils::path_text part;
        part.append(text, end);
        int const made = crash_sys::mkdir(part.c_str(), private_folder_mode);
        // An existing part is accepted here; whether the whole path is a folder is checked once,
        // at the end.
        if (made != 0 && made != -EEXIST) {
            return false;
        }
    }
    return is_folder(prefix.c_str());
}

int open_private(char const* path) noexcept {
    int const fd = private_files::open_for_writing(path);
    if (fd >= 0) {
        // The mode given at creation does not change a file that already existed, hence the
        // explicit fchmod; its failure is ignored.
        crash_sys::fchmod(fd, private_file_mode);
    }
    return fd;
}

int create_exclusive(char const* path) noexcept {
    // O_EXCL fails on any existing name, a symbolic link included.
    return crash_sys::open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, private_file_mode);
}

void join(crash_text_utils::path_text& out, char const* folder, char const* name) noexcept {
    out.clear();
    out.append(folder);
    // A trailing separator is not doubled, and an empty folder gives the name alone.
    if (!out.empty() && out.c_str()[out.size() - 1] != '/') {
        out.append("/");
    }
    out.append(name);
}

}  // namespace corvelin::crash_files
