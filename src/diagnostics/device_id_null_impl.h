#pragma once

#include <string>

#include "foundation/error.h"

namespace corvelin::device_idz {

// A device-identifier back end that derives nothing: its identifier stays
// empty, so a host's own generator is asked instead. The Linux build holds
// `unix_impl`; nothing makes one of these.
class null_impl {
public:
    std::string get_device_id() { return device_id_; }
    std::string read_device_id_file() const { return device_id_; }
    error::code generate_device_id() { return error::success; }
    error::code hash_device_id() { return error::success; }
    error::code save_device_id_file() { return error::success; }

private:
    std::string device_id_;
};

}  // namespace corvelin::device_idz
