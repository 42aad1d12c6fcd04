#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "foundation/error.h"

namespace corvelin::device_idz {

// The device identifier: the SHA-256 digest, in lower-case hexadecimal, of
// the operating system's machine identifier, kept in the file "device_id"
// of the product folder so that later runs read it back. The backend and
// earlier runs' files rely on this exact value.
//
// Every operation is safe from any thread. The work is done on values of the
// calling thread; only the last identifier is shared, under a lock that is
// never held while logging (the host's log callback may call back in).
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
    // The first line of the cache file without NUL bytes, or the empty text,
    // also when the line holds anything but printable ASCII: a file zeroed
    // by a power loss or holding terminal escapes is no identifier. Only a
    // regular file is read, never through a symbolic link, and at most 1 KiB
    // of it.
    std::string read_device_id_file() const;
    // 0, or 76 when no identifier could be derived.
    error::code generate_device_id();
    // 0, or 79 when the digest failed (the identifier is then unchanged).
    error::code hash_device_id();
    // 0, or 78 without a product folder. The file is replaced as a whole
    // and readable by the owner alone.
    error::code save_device_id_file();

private:
    // The digest of the machine identifier, saved to the cache file; the
    // empty text when there is none.
    std::string derive_and_save() const;
    std::string current() const;
    void keep(std::string device_id);

    std::vector<std::string> machine_id_sources_;
    mutable std::mutex mutex_;  // guards device_id_
    std::string device_id_;
};

}  // namespace corvelin::device_idz
