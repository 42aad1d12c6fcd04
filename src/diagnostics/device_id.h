#pragma once

#include <string>
#include <vector>

#include "foundation/error.h"

namespace corvelin::device_idz {

// The device identifier: the SHA-256 digest, in lower-case hexadecimal, of
// the operating system's machine identifier, kept in the file "device_id"
// of the product folder so that later runs read it back. The backend and
// earlier runs' files rely on this exact value.
class unix_impl {
public:
    // Reads the machine identifier from "/var/lib/dbus/machine-id", else
    // "/etc/machine-id".
    unix_impl();
    // Reads it from the first of `machine_id_sources` that exists.
    explicit unix_impl(std::vector<std::string> machine_id_sources);

    // From the cache file, else newly derived (and saved); empty when
    // neither works.
    std::string get_device_id();
    // The first line of the cache file, or the empty text. Only a regular
    // file is read, never through a symbolic link, and at most 1 KiB of it.
    std::string read_device_id_file() const;
    // 0, or 76 when no identifier could be derived.
    error::code generate_device_id();
    // 0, or 79 when the digest failed (the identifier is then unchanged).
    error::code hash_device_id();
    // 0, or 78 without a product folder. The file is replaced as a whole
    // and readable by the owner alone.
    error::code save_device_id_file();

private:
    std::vector<std::string> machine_id_sources_;
    std::string device_id_;
};

}  // namespace corvelin::device_idz
