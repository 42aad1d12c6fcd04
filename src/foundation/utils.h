#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "foundation/error.h"
#include "foundation/u8path.h"

// File and folder helpers. None of them throws for a file-system error: each
// logs a warning with the platform's error and answers a neutral result.
namespace corvelin::utils {

// The value of "HOME"; no value when it is not set, an empty path when it is
// set to the empty text.
std::optional<u8path> get_current_user_folder();

// ".corvelin/" under the home folder, created when missing; no value without
// a home folder or when the folder cannot be made.
std::optional<u8path> get_corvelin_folder();

// Creates the folder with its missing parents; true when it exists afterwards.
bool check_or_create_directories(u8path const& path);

// True for any existing file-system object.
bool file_exists(u8path const& path);

bool is_directory(u8path const& path);

// The size in bytes; 0 when it cannot be read.
std::uint64_t file_size(u8path const& path);

// Copies `source` into `target_folder` under `target_name` (the source's own
// name when empty), trying up to ten times. A missing source copies nothing
// and answers 0; a copy that keeps failing answers 42.
error::code copy_file(u8path const& source, u8path const& target_folder, u8path const& target_name,
                      std::filesystem::copy_options const& options);

// There is no update channel for this platform.
void check_latest_sdk_version();

}  // namespace corvelin::utils
