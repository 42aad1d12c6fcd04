/*
 * Creates the crash path's folders and files with raw system calls, returning negated error
 * numbers. A `replacement_file` writes under a unique temporary name beside its target and renames
 * it over the target on commit. Unnamed O_TMPFILE files get a name later by linking their /proc
 * entry. `file_size_signal_ignored` keeps SIGXFSZ ignored while it lives.
 */
#include "diagnostics/crash/crash_files.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>

#include "diagnostics/crash/crash_syscalls.h"

namespace corvelin::crash_files {

namespace {

constexpr int private_folder_mode = 0700;
constexpr int private_file_mode = 0600;
constexpr int max_name_attempts = 16;

// One counter for the whole process, so two files made at once get different names even when the
// target and pid are the same.
std::atomic<std::uint32_t> temporary_sequence{0};

// A descriptor's entry in /proc, in the calling thread's own table.
using descriptor_entry = crash_text_utils::fixed_text<48>;

descriptor_entry entry_of(int fd) noexcept {
    descriptor_entry entry;
    entry.append("/proc/thread-self/fd/").append_number(fd);
    return entry;
}

// 0 for a folder, else the negated error number (ENOTDIR for another file).
int check_folder(char const* path) noexcept {
    int const fd = crash_sys::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return fd;
    }
    crash_sys::close(fd);
    return 0;
}

}  // namespace

// Makes each missing folder down the path with mode 0700, and an existing folder is no error. For
// "/a/b" it tries "/a" and then "/a/b". A path too long for path_text is refused before any mkdir.
int create_folders(char const* path) noexcept {
    crash_text_utils::path_text prefix;
    prefix.append(path);
    if (prefix.empty()) {
        return -ENOENT;
    }
    if (prefix.truncated()) {
        return -ENAMETOOLONG;
    }
    if (check_folder(prefix.c_str()) == 0) {
        return 0;
    }
    // Every prefix that ends before a separator, then the whole path.
    char const* text = path;
    for (std::size_t end = 1; end <= prefix.size(); ++end) {
        if (end < prefix.size() && text[end] != '/') {
            continue;
        }
        crash_text_utils::path_text part;
        part.append(text, end);
        int const made = crash_sys::mkdir(part.c_str(), private_folder_mode);
        if (made != 0 && made != -EEXIST) {
            return made;
        }
    }
    // A component that exists as another kind of file gets EEXIST from mkdir and passes the loop;
    // this last check turns it into an error.
    return check_folder(prefix.c_str());
}

// Tries up to 16 names of the form target.pid-sequence.tmp and moves on only when the name already
// exists. Any other error, or a name too long for the buffer, gives up with no file made.
replacement_file::replacement_file(char const* target) noexcept : target_(target) {
    for (int attempt = 0; attempt < max_name_attempts; ++attempt) {
        temporary_.clear();
        temporary_.append(target)
            .append(".")
            .append_number(crash_sys::getpid())
            .append("-")
            .append_number(temporary_sequence.fetch_add(1))
            .append(".tmp");
        if (temporary_.truncated()) {
            break;
        }
        int const fd = create_exclusive(temporary_.c_str());
        if (fd >= 0) {
            fd_ = fd;
            return;
        }
        if (fd != -EEXIST) {
            return;
        }
    }
}

replacement_file::~replacement_file() { abandon(); }

// The file is closed before the rename. A failed rename removes the temporary and returns the
// negated error. A second commit returns -EBADF.
int replacement_file::commit() noexcept {
    if (fd_ < 0) {
        return -EBADF;
    }
    crash_sys::close(fd_);
    fd_ = -1;
    int const renamed = crash_sys::rename(temporary_.c_str(), target_);
    if (renamed != 0) {
        crash_sys::unlink(temporary_.c_str());
    }
    return renamed;
}

void replacement_file::abandon() noexcept {
    if (fd_ >= 0) {
        crash_sys::close(fd_);
        crash_sys::unlink(temporary_.c_str());
        fd_ = -1;
    }
}

file_size_signal_ignored::file_size_signal_ignored() noexcept {
    crash_sys::kernel_sigaction const ignore{SIG_IGN, 0, nullptr, 0};
    saved_ = crash_sys::sigaction(SIGXFSZ, &ignore, &previous_) == 0;
}

file_size_signal_ignored::~file_size_signal_ignored() {
    if (saved_) {
        // The crash path holds SIGXFSZ, and the kernel keeps a held signal
        // even while it is ignored: a write refused meanwhile left one
        // pending, which the action put back would take once the hold ends,
        // ending the process by it. Ignoring it anew discards it.
        crash_sys::kernel_sigaction const ignore{SIG_IGN, 0, nullptr, 0};
        crash_sys::sigaction(SIGXFSZ, &ignore, nullptr);
        crash_sys::sigaction(SIGXFSZ, &previous_, nullptr);
    }
}

int create_exclusive(char const* path) noexcept {
    return crash_sys::open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, private_file_mode);
}

// The access check confirms that the /proc entry name_unnamed will link from can be reached; if it
// cannot, the file is closed and the error returned.
int create_unnamed(char const* folder) noexcept {
    int const fd = crash_sys::open(folder, O_TMPFILE | O_RDWR | O_CLOEXEC, private_file_mode);
    if (fd < 0) {
        return fd;
    }
    int const reachable = crash_sys::access(entry_of(fd).c_str(), F_OK);
    if (reachable != 0) {
        crash_sys::close(fd);
        return reachable;
    }
    return fd;
}

int name_unnamed(int fd, char const* path) noexcept {
    return crash_sys::link_following(entry_of(fd).c_str(), path);
}

// A separator is added only when folder is non-empty and lacks one: ("/tmp", "x") and ("/tmp/",
// "x") both give "/tmp/x", and ("", "x") gives "x".
void join(crash_text_utils::path_text& out, char const* folder, char const* name) noexcept {
    out.clear();
    out.append(folder);
    if (!out.empty() && out.c_str()[out.size() - 1] != '/') {
        out.append("/");
    }
    out.append(name);
}

}  // namespace corvelin::crash_files
