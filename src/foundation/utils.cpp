/*
 * Wraps std::filesystem and POSIX calls that find, create, test and copy files and folders,
 * turning each failure into a logged warning and a neutral answer. The error-code overloads are
 * used throughout, with try blocks around steps that can still throw, such as building paths.
 * get_corvelin_folder builds on get_current_user_folder and check_or_create_directories, and
 * copy_file relies on file_exists before and between its attempts.
 */
#include "foundation/utils.h"

#include <cstdlib>
#include <exception>
#include <string>
#include <system_error>

#include <sys/stat.h>

#include "foundation/log.h"

namespace corvelin::utils {

namespace {

constexpr int copy_attempts = 10;

void log_filesystem_error(char const* headline, std::error_code const& error, u8path const& path) {
    // The headline becomes part of the format text, with four placeholders appended for the
    // error's number, message, category name and path, so a headline must contain no braces of its
    // own.
    std::string const format =
        std::string(headline) + "\nerror number: {}\nmessage: {}\ncategory: {}\npath: {}";
    log::global_log.log(log::warning, format.c_str(), error.value(), error.message(), error.category().name(),
                        path.path().generic_string());
}

}  // namespace

std::optional<u8path> get_current_user_folder() {
    char const* home = std::getenv("HOME");
    if (home == nullptr) {
        return std::nullopt;
    }
    return u8path(std::string(home));
}

std::optional<u8path> get_corvelin_folder() {
    auto const home = get_current_user_folder();
    if (!home) {
        return std::nullopt;
    }
    try {
        u8path const folder(home->path() / ".corvelin/");
        // An empty HOME skips this step, and the folder then resolves to ".corvelin/" relative to
        // the working directory.
        if (!home->path().empty() && !check_or_create_directories(*home)) {
            return std::nullopt;
        }
        // The folder holds the user's identifiers: the owner alone may look
        // into it. An existing folder keeps its mode.
        ::mkdir(folder.path().c_str(), 0700);
        // The result of mkdir is not checked: an existing folder or a failure is settled here, and
        // false is answered when the folder still cannot be made.
        if (!check_or_create_directories(folder)) {
            return std::nullopt;
        }
        return folder;
    } catch (std::exception const&) {
        return std::nullopt;
    }
}

bool check_or_create_directories(u8path const& path) {
    try {
        std::error_code error;
        std::filesystem::create_directories(path.path(), error);
        if (error) {
            log_filesystem_error("Failed to create directories in check_or_create_directories function...", error,
                                 path);
            return false;
        }
        return true;
    } catch (std::exception const& exception) {
        log::global_log.log(log::warning, "Exception encountered in check_or_create_directories function...");
        log::global_log.log(log::warning, "{}", exception.what());
        log::global_log.log(log::warning, "Path: {}", path.path().generic_string());
        return false;
    }
}

bool file_exists(u8path const& path) {
    std::error_code error;
    auto const status = std::filesystem::status(path.path(), error);
    // A missing path comes back typed not_found and answers false without a warning; only a status
    // of type none, from a failed query, reaches the error check.
    if (status.type() != std::filesystem::file_type::none) {
        return status.type() != std::filesystem::file_type::not_found;
    }
    if (error) {
        log_filesystem_error("Failed to check if file or directory exists in file_exists function...", error, path);
    }
    return false;
}

bool is_directory(u8path const& path) {
    std::error_code error;
    auto const status = std::filesystem::status(path.path(), error);
    if (error) {
        log_filesystem_error("Failed to check if path is directory in is_directory function...", error, path);
        return false;
    }
    return status.type() == std::filesystem::file_type::directory;
}

std::uint64_t file_size(u8path const& path) {
    std::error_code error;
    auto const size = std::filesystem::file_size(path.path(), error);
    if (error) {
        log_filesystem_error("Failed to check for file size...", error, path);
        // A file that cannot be read and an empty file both answer 0.
        return 0;
    }
    return size;
}

error::code copy_file(u8path const& source, u8path const& target_folder, u8path const& target_name,
                      std::filesystem::copy_options const& options) {
    try {
        // An empty target name takes the source's file name, so copying "a/b.txt" into "out" makes
        // "out/b.txt".
        u8path const name = target_name.path().empty() ? u8path(source.path().filename()) : target_name;
        u8path const target = target_folder / name;
        if (!file_exists(source)) {
            // A source missing before the first attempt is no failure: nothing is copied and
            // success is answered.
            return error::success;
        }
        std::error_code last_error;
        error::code result = error::file_copy_failed;
        // Attempts follow each other without delay; the loop stops at the first success, or when
        // the source has disappeared after a failed attempt, leaving file_copy_failed.
        for (int attempt = 0; attempt < copy_attempts; ++attempt) {
            if (attempt > 0 && !file_exists(source)) {
                break;
            }
            try {
                std::error_code error;
                std::filesystem::copy_file(source.path(), target.path(), options, error);
                if (error) {
                    last_error = error;
                    result = error::file_copy_failed;
                } else {
                    result = error::success;
                    break;
                }
            } catch (std::exception const& exception) {
                // A throw from one attempt is logged and counts as a failed attempt; the loop goes
                // on.
                log::global_log.log(log::warning,
                                    "Failed to copy file in copy_file function...\nexception: {}\nsource path: "
                                    "{}\ntarget path: {}",
                                    exception.what(), source.path().generic_string(), target.path().generic_string());
                result = error::file_copy_failed;
            }
        }
        if (result == error::file_copy_failed) {
            // Only error codes feed last_error, so after attempts that all threw, the reason
            // logged is a default error code's message.
            log::global_log.log(log::info, "Failure on copy file, reason: {}\nsource path: {}\ntarget path: {}",
                                last_error.message(), source.path().generic_string(), target.path().generic_string());
        }
        return result;
    } catch (std::exception const&) {
        // Only building the target's path can get here (out of memory).
        return error::file_copy_failed;
    }
}

void check_latest_sdk_version() {}

}  // namespace corvelin::utils
