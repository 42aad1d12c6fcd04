#pragma once

#include <string>

#include "foundation/error.h"

namespace corvelin::shared_mem {

// A shared-memory back end for builds without any helper process: it keeps
// no fields and no name, and only remembers whether a helper was started.
// The Linux build holds `unix_impl`; nothing makes one of these.
class null_impl {
public:
    int start_helper_process(unsigned long, std::string const&) {
        helper_started_ = true;
        return 0;
    }
    bool is_helper_started() { return helper_started_; }
    char const* get_additional_info_value(std::string const&) { return ""; }
    char const* get_temp_dir() const { return ""; }

    int check_helper_hearbeat(float) { return 0; }
    int set_key_count(unsigned char) { return 0; }
    int set_key_name(unsigned long, char const*) { return 0; }
    int set_key_state(unsigned long) { return 0; }
    int reset_key_state(unsigned long) { return 0; }
    error::code update_additional_info(std::string const&, std::string const&) { return error::success; }
    error::code delete_additional_info_field(std::string const&) { return error::success; }
    error::code empty_additional_info() { return error::success; }
    int reset_shared_texture_handle() { return 0; }
    int suspend_shared_mem() { return 0; }
    int continue_shared_mem() { return 0; }
    int broadcast_resolution_changed() { return 0; }
    int set_temp_dir(std::string const&) { return 0; }

private:
    bool helper_started_ = false;
};

}  // namespace corvelin::shared_mem
