#pragma once

#include "diagnostics/crash/crash_syscalls.h"
#include "diagnostics/crash/crash_text.h"

// Folders and files of the crash path, through raw system calls only. Crash
// files hold what the game had in memory: only the user may read them, and
// none is ever written through a symbolic link planted in its place.
namespace corvelin::crash_files {

// Creates the folder and its missing parents, each with mode 0700; 0 when
// the folder exists afterwards, else the negated error number of the step
// that failed.
int create_folders(char const* path) noexcept;

// A crash file written under a temporary name beside its own, mode 0600,
// then renamed over it: whatever was planted at the name (a hard or
// symbolic link to a file elsewhere) is replaced, never written through.
class replacement_file {
public:
    // Creates the temporary file "<target>.<pid>-<counter>.tmp" exclusively.
    explicit replacement_file(char const* target) noexcept;
    // A file neither committed nor abandoned is abandoned.
    ~replacement_file();

    replacement_file(replacement_file const&) = delete;
    replacement_file& operator=(replacement_file const&) = delete;

    // Negative when the temporary file could not be made.
    int fd() const noexcept { return fd_; }
    // Closes the file and renames it to the target; 0, or the negated error
    // number of the rename, the temporary file removed.
    int commit() noexcept;
    // Closes and removes the temporary file: the target stays as it was.
    void abandon() noexcept;

private:
    char const* target_;
    crash_text_utils::path_text temporary_;
    int fd_ = -1;
};

// While it lives, a write past the process's file-size limit (RLIMIT_FSIZE)
// fails with EFBIG instead of raising SIGXFSZ, whose default action would
// end the process, its files cut short, before its crash signal does; a
// SIGXFSZ raised meanwhile is discarded at its end. Helper processes cloned
// meanwhile inherit it.
class file_size_signal_ignored {
public:
    file_size_signal_ignored() noexcept;
    ~file_size_signal_ignored();

    file_size_signal_ignored(file_size_signal_ignored const&) = delete;
    file_size_signal_ignored& operator=(file_size_signal_ignored const&) = delete;

private:
    crash_sys::kernel_sigaction previous_{};
    bool saved_ = false;
};

// Creates a new file with mode 0600; fails when the name is taken.
int create_exclusive(char const* path) noexcept;

// Creates a file with mode 0600 in `folder` that has no name there until
// `name_unnamed` gives it one: a process killed while it writes the file
// leaves nothing behind. Negative where there is no way to name it later:
// the file system makes no such files, or /proc, through which it is
// named, is missing.
int create_unnamed(char const* folder) noexcept;

// Gives a file made by `create_unnamed` the name `path` in its folder; 0, or
// the negated error number (EEXIST when the name is taken).
int name_unnamed(int fd, char const* path) noexcept;

// `folder` joined with `name`, a separator put in only when the folder lacks
// a trailing one.
void join(crash_text_utils::path_text& out, char const* folder, char const* name) noexcept;

}  // namespace corvelin::crash_files
