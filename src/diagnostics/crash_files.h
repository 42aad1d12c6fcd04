#pragma once

#include "diagnostics/crash_text.h"

// Folders and files of the crash path, through raw system calls only. Crash
// files hold what the game had in memory: only the user may read them, and
// none is ever written through a symbolic link planted in its place.
namespace corvelin::crash_files {

// Creates the folder and its missing parents, each with mode 0700; true when
// the folder exists afterwards.
bool create_folders(char const* path) noexcept;

// Opens the file for writing from its start, created or emptied, mode 0600
// also when it existed with a wider mode; a negative number when it cannot.
int open_private(char const* path) noexcept;

// Creates a new file with mode 0600; fails when the name is taken.
int create_exclusive(char const* path) noexcept;

// `folder` joined with `name`, a separator put in only when the folder lacks
// a trailing one.
void join(crash_text_utils::path_text& out, char const* folder, char const* name) noexcept;

}  // namespace corvelin::crash_files
