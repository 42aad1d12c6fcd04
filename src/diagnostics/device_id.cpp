/*
 * Gives the device an identifier. It uses the cached line in the product folder's device_id file
 * while that line is printable ASCII. Otherwise it takes the SHA-256 hex digest of the first
 * machine-id source that exists and saves that digest back to the cache. unix_impl keeps the
 * latest value under a mutex: `get_device_id` and `generate_device_id` set it, `hash_device_id`
 * replaces it with its own digest, and `save_device_id_file` writes the current value. A
 * derivation that fails leaves an empty string.
 */
#include "diagnostics/device_id.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>
#include <utility>

#include <openssl/evp.h>

#include "foundation/log.h"
#include "foundation/private_files.h"
#include "foundation/u8path.h"
#include "foundation/utils.h"

namespace corvelin::device_idz {

namespace {

constexpr char const cache_file_name[] = "device_id";
// A cache line longer than this is not an identifier anyone wrote.
constexpr std::size_t max_line_length = 1024;

// The cache file; relative to the working directory without a product
// folder.
std::filesystem::path cache_file_path(std::optional<u8path> const& product_folder) {
    return product_folder ? product_folder->path() / cache_file_name : std::filesystem::path(cache_file_name);
}

bool is_printable_ascii(std::string const& text) {
    return std::all_of(text.begin(), text.end(), [](char c) {
        auto const byte = static_cast<unsigned char>(c);
        // Only bytes 0x20 through 0x7e pass, so control characters, DEL and every non-ASCII byte
        // fail, a UTF-8 line included.
        return byte >= 0x20 && byte < 0x7f;
    });
}

// The SHA-256 digest of the text in lower-case hexadecimal; none when the
// digest fails.
std::optional<std::string> sha256_hex(std::string const& text) {
    // The unique_ptr frees the context on every return, including the failed digest steps.
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> const context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!context) {
        return std::nullopt;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digest_length = 0;
    if (EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1 ||
        EVP_DigestUpdate(context.get(), text.data(), text.size()) != 1 ||
        EVP_DigestFinal_ex(context.get(), digest, &digest_length) != 1) {
        return std::nullopt;
    }
    static constexpr char const hex_digits[] = "0123456789abcdef";
    std::string hex;
    // SHA-256 gives 32 bytes, hence 64 hex characters.
    hex.reserve(digest_length * 2);
    for (unsigned int i = 0; i < digest_length; ++i) {
        // The high nibble comes first: byte 0xa7 becomes "a7".
        hex.push_back(hex_digits[digest[i] >> 4]);
        hex.push_back(hex_digits[digest[i] & 0x0f]);
    }
    return hex;
}

error::code save(std::string const& device_id) {
    auto const product_folder = utils::get_corvelin_folder();
    // An empty identifier writes nothing and counts as success, even without a product folder.
    if (device_id.empty()) {
        return error::success;
    }
    if (!product_folder) {
        log::global_log.log(log::error, "Home \".corvelin\\device_id\" file is not found");
        return error::device_id_not_saved;
    }
    auto const path = cache_file_path(product_folder);
    std::error_code failure;
    // The result of replace only decides whether the line is logged; its error stays in `failure`
    // and is dropped.
    if (private_files::replace(path, device_id, failure)) {
        log::global_log.log(log::info, "Saving DeviceID to: {}", path.generic_string());
    }
    // A file that cannot be written is not an error: the identifier is
    // derived again next time.
    return error::success;
}

}  // namespace

// The sources are tried in this order. The first that exists is used even if reading it gives
// nothing.
unix_impl::unix_impl() : unix_impl({"/var/lib/dbus/machine-id", "/etc/machine-id"}) {}

unix_impl::unix_impl(std::vector<std::string> machine_id_sources)
    : machine_id_sources_(std::move(machine_id_sources)) {}

std::string unix_impl::get_device_id() {
    // An empty result means no usable cached line, so a fresh identifier is derived, which also
    // rewrites the cache.
    std::string device_id = read_device_id_file();
    if (device_id.empty()) {
        device_id = derive_and_save();
    }
    keep(device_id);
    return device_id;
}

std::string unix_impl::read_device_id_file() const {
    auto line =
        private_files::read_first_line(cache_file_path(utils::get_corvelin_folder()), max_line_length, false);
    if (!line) {
        return std::string();
    }
    // NUL bytes are dropped before the checks, so a line made only of NULs counts as empty.
    line->erase(std::remove(line->begin(), line->end(), '\0'), line->end());
    if (line->empty()) {
        return std::string();
    }
    if (!is_printable_ascii(*line)) {
        // The line itself stays out of the log: it may hold terminal escapes.
        log::global_log.log(log::warning, "Cached DeviceID is not printable text, deriving it again");
        return std::string();
    }
    log::global_log.log(log::info, "Cached DeviceID: {}", *line);
    return *line;
}

error::code unix_impl::generate_device_id() {
    // Whatever derivation gives is kept, an empty string on failure, in place of any earlier
    // identifier.
    std::string device_id = derive_and_save();
    bool const derived = !device_id.empty();
    keep(std::move(device_id));
    return derived ? error::success : error::device_id_generation_failed;
}

error::code unix_impl::hash_device_id() {
    // Hashes the kept identifier in place under the lock; called twice, it hashes the digest
    // again.
    std::lock_guard<std::mutex> lock(mutex_);
    auto hex = sha256_hex(device_id_);
    if (!hex) {
        return error::device_id_digest_failed;
    }
    device_id_ = std::move(*hex);
    return error::success;
}

// Writes whatever is kept now, the hashed form if `hash_device_id` ran first; an empty value
// writes nothing.
error::code unix_impl::save_device_id_file() { return save(current()); }

std::string unix_impl::derive_and_save() const {
    std::string machine_id;
    for (auto const& source : machine_id_sources_) {
        std::error_code ignored;
        // The error_code overload does not throw, and a source whose existence cannot be checked
        // is passed over.
        if (!std::filesystem::exists(source, ignored)) {
            continue;
        }
        // The system's own file: a symbolic link there is the distribution's.
        machine_id = private_files::read_first_line(source, max_line_length, true).value_or(std::string());
        break;
    }
    // The machine identifier itself never leaves this module.
    auto const device_id = machine_id.empty() ? std::nullopt : sha256_hex(machine_id);
    if (!device_id) {
        log::global_log.log(log::error, "Failed to generate device_id!");
        return std::string();
    }
    // The result of save is ignored: when the cache cannot be written, the derived identifier is
    // still returned.
    save(*device_id);
    log::global_log.log(log::info, "DeviceID [{}] generated using Corvelin Default", *device_id);
    return *device_id;
}

std::string unix_impl::current() const {
    // Returns a copy taken under the lock, so a caller never reads the string while `keep` or
    // `hash_device_id` is assigning it.
    std::lock_guard<std::mutex> lock(mutex_);
    return device_id_;
}

void unix_impl::keep(std::string device_id) {
    std::lock_guard<std::mutex> lock(mutex_);
    device_id_ = std::move(device_id);
}

}  // namespace corvelin::device_idz
