/*
 * Manages the SDK's folders on disk for the host. cvl_generate_temp_dir creates a UUID-named
 * folder under the product folder's sdk directory, records it in settings and tells the
 * shared-memory module. cvl_remove_temp_dir deletes the folder named in settings and clears the
 * module's copy. Path conversion writes an absolute path into a host buffer and reports the size
 * it needs. The alias call creates a folder named by a session identifier under an alias folder
 * that the environment may rename, after checks that keep both names inside the product folder and
 * free of control characters.
 */
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "config/settings.h"
#include "corvelin/cvl_paths.h"
#include "diagnostics/shared_mem.h"
#include "foundation/c_boundary.h"
#include "foundation/error.h"
#include "foundation/log.h"
#include "foundation/singleton.h"
#include "foundation/thread_text_copies.h"
#include "foundation/u8path.h"
#include "foundation/utils.h"
#include "foundation/uuid.h"

namespace {

using corvelin::guarded_call;
using corvelin::u8path;
namespace error = corvelin::error;
namespace log = corvelin::log;

// Up to three UUIDs are tried before make_temp_dir gives up.
constexpr int temp_dir_attempts = 3;

// The shared-memory module keeps the temporary folder for its helper
// process, when there is a module; its answer changes nothing here.
void tell_shared_memory_temp_dir(std::string const& folder) {
    if (auto const shared_memory = corvelin::singleton<corvelin::shared_mem::unix_impl>::get()) {
        shared_memory->set_temp_dir(folder);
    }
}

std::optional<std::string> make_temp_dir() {
    auto const product_folder = corvelin::utils::get_corvelin_folder();
    if (!product_folder) {
        return std::nullopt;
    }
    u8path const base = *product_folder / u8path(std::string("sdk/"));
    // An empty base path or a failure to create it ends the call before any UUID is drawn.
    if (base.path().empty() || !corvelin::utils::check_or_create_directories(base)) {
        return std::nullopt;
    }
    for (int attempt = 0; attempt < temp_dir_attempts; ++attempt) {
        std::string const candidate = base / u8path(corvelin::generate_uuid());
        if (corvelin::utils::check_or_create_directories(u8path(candidate))) {
            log::global_log.log(log::verbose, "Temp directory created: {}", candidate);
            return candidate;
        }
    }
    return std::nullopt;
}

// A session identifier comes from the backend: it may only ever name one
// folder inside the alias folder, never climb out of it or nest.
bool is_plain_folder_name(std::string const& name) {
    // For example, "abc" passes, while "a/b", "..", "." and "" fail.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// A line break or an escape sequence in a folder name (the session
// identifier's or the alias name's) would reach every listing, log and shell
// that shows the folder.
bool holds_control_character(std::string const& name) {
    return std::any_of(name.begin(), name.end(), [](char c) {
        auto const byte = static_cast<unsigned char>(c);
        // Bytes below 0x20 and the byte 0x7f are the ASCII control codes. Bytes of 0x80 and above,
        // as in UTF-8 text, pass.
        return byte < 0x20 || byte == 0x7f;
    });
}

// The alias name is the host's, but the folders it holds are named by the
// backend: it must keep them inside the product folder.
bool stays_inside_product_folder(std::string const& alias_name) {
    std::filesystem::path const alias(alias_name);
    // For example, "/tmp" has a root path and is refused.
    if (alias.has_root_path()) {
        return false;
    }
    // Normalizing first lets harmless detours pass: "a/../b" becomes "b" and is accepted, while
    // "a/../.." becomes ".." and is refused.
    for (auto const& part : alias.lexically_normal()) {
        if (part == "..") {
            return false;
        }
    }
    return true;
}

void create_alias_folder(std::string const& session_id) {
    auto const product_folder = corvelin::utils::get_corvelin_folder();
    if (!product_folder) {
        return;
    }
    char const* const alias = std::getenv("CORVELIN_HUB_SESSION_ID_ALIAS");
    // When the environment variable is unset, the alias folder is named session_ids.
    std::string const alias_name = alias != nullptr ? std::string(alias) : std::string("session_ids");
    // Only the alias name is checked here; the session identifier was already checked by the
    // caller.
    if (!stays_inside_product_folder(alias_name)) {
        log::global_log.log(log::warning,
                            "Skipped generating session ID alias: the alias folder name leads out of the product "
                            "folder");
        return;
    }
    if (holds_control_character(alias_name)) {
        log::global_log.log(log::warning,
                            "Skipped generating session ID alias: the alias folder name holds control characters");
        return;
    }
    // For example, with the alias unset and session abc, the folder is session_ids/abc under the
    // product folder.
    u8path const folder = *product_folder / u8path(alias_name) / u8path(session_id);
    if (corvelin::utils::check_or_create_directories(folder)) {
        log::global_log.log(log::verbose, "Corvelin Hub session id alias folder created: {}", std::string(folder));
    } else {
        log::global_log.log(log::verbose, "Failed to create Corvelin Hub session id alias folder");
    }
}

}  // namespace

CVL_API char const* cvl_generate_temp_dir(void) {
    return guarded_call("cvl_generate_temp_dir", "", []() -> char const* {
        auto const created = make_temp_dir();
        // On failure the host gets the empty string, and neither settings nor the shared-memory
        // module change.
        if (!created) {
            return "";
        }
        tell_shared_memory_temp_dir(*created);
        corvelin::temp_dir::set(*created);
        // The returned pointer comes from thread_text_copies, not from the std::string, which dies
        // when the lambda returns.
        return corvelin::thread_text_copies::hold("cvl_generate_temp_dir", corvelin::temp_dir::get());
    });
}

CVL_API void cvl_remove_temp_dir(void) {
    guarded_call("cvl_remove_temp_dir", [] {
        std::string const folder = corvelin::temp_dir::get();
        // An empty or missing folder is skipped, but the module's copy is still cleared below.
        if (!folder.empty() && corvelin::utils::file_exists(u8path(folder))) {
            try {
                // This overload of remove_all throws on failure. The catch turns that into a log
                // line, so the module is still cleared afterwards.
                std::filesystem::remove_all(u8path(folder).path());
            } catch (std::exception const&) {
                log::global_log.log(log::error, "Failed deleting temp dir");
            }
        }
        tell_shared_memory_temp_dir(std::string());
    });
}

CVL_API cvl_error_code cvl_convert_relative_path_to_absolute(char const* relative_path, char* out_abs_path,
                                                             uint64_t max_abs_path_len,
                                                             uint64_t* out_required_len) {
    return guarded_call("cvl_convert_relative_path_to_absolute", cvl_error_code{error::path_conversion_failed}, [&] {
        // A zero size is refused because even the empty path needs room for its terminator.
        if (relative_path == nullptr || out_abs_path == nullptr || max_abs_path_len == 0) {
            log::global_log.log(log::warning,
                                "Invalid input: nullptr was passed for relative_path, out_abs_path, or "
                                "max_abs_path_len is 0");
            return cvl_error_code{error::invalid_path_arguments};
        }
        u8path const path(relative_path);
        std::string result;
        // A path with a root directory is copied unchanged, without being normalized or made
        // absolute.
        if (path.path().has_root_directory()) {
            result = relative_path;
        } else {
            std::error_code failure;
            std::filesystem::path const absolute = std::filesystem::absolute(path.path(), failure);
            if (failure) {
                log::global_log.log(log::warning, "Cannot convert relative path {}, error: {}", relative_path,
                                    failure.message());
                return cvl_error_code{error::path_conversion_failed};
            }
            result = absolute.generic_string();
        }
        // Reported before the fit test, so that a host with a short buffer
        // learns the size it needs.
        if (out_required_len != nullptr) {
            *out_required_len = static_cast<uint64_t>(result.size()) + 1;
        }
        // For example, "/home/u/a.txt" has 13 characters, so out_required_len gets 14. A
        // max_abs_path_len of 13 fails here because the terminator needs a fourteenth byte.
        if (result.size() >= max_abs_path_len) {
            log::global_log.log(log::warning,
                                "Path truncation: the absolute path is longer than max_abs_path_len");
            return cvl_error_code{error::path_longer_than_buffer};
        }
        // The buffer is written only after the fit test, so on any failure it is left untouched.
        std::memcpy(out_abs_path, result.data(), result.size());
        out_abs_path[result.size()] = '\0';
        return cvl_error_code{error::success};
    });
}

CVL_API void cvl_generate_session_id_alias_folder(char const* session_id) {
    guarded_call("cvl_generate_session_id_alias_folder", [&] {
        // These checks mean create_alias_folder only ever receives a non-empty, single-component
        // name without control characters.
        if (session_id == nullptr || *session_id == '\0') {
            log::global_log.log(log::warning, "Skipped generating session ID alias: session_id is empty");
            return;
        }
        std::string const id(session_id);
        if (!is_plain_folder_name(id)) {
            log::global_log.log(log::warning,
                                "Skipped generating session ID alias: session_id is not a single folder name");
            return;
        }
        if (holds_control_character(id)) {
            log::global_log.log(log::warning,
                                "Skipped generating session ID alias: session_id holds control characters");
            return;
        }
        // An exception from create_alias_folder is logged with its message and the identifier
        // rather than passed on.
        try {
            create_alias_folder(id);
        } catch (std::exception const& e) {
            log::global_log.log(log::warning,
                                "Exception encountered in generate_session_id_alias_folder function...");
            log::global_log.log(log::warning, "{}", e.what());
            log::global_log.log(log::warning, "session_id: {}", id);
        }
    });
}
