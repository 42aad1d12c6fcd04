#pragma once

#include <mutex>
#include <string>

#include <rapidjson/allocators.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "diagnostics/crash/crash_time.h"
#include "foundation/error.h"

namespace corvelin::shared_mem {

// The shared-memory module. On this platform there is no helper process to
// share memory with: the module keeps the additional-information fields
// (named texts the host sets and that a crash writes into
// "additional_info.json") and its name; every other operation answers a
// fixed result and does nothing.
//
// The fields keep the order in which their keys were first added; keys
// compare by their bytes. Every operation is safe from any thread.
class unix_impl {
public:
    unix_impl();
    ~unix_impl();

    unix_impl(unix_impl const&) = delete;
    unix_impl& operator=(unix_impl const&) = delete;

    // Replaces the field's value in place, or appends a new field. Always 0.
    error::code update_additional_info(std::string const& key, std::string const& value);
    // Always 0.
    error::code empty_additional_info();
    // 0, or 30 when there is no such field (nothing changes then). The
    // other fields keep their order.
    error::code delete_additional_info_field(std::string const& key);
    // The field's value, or the empty text; never null. The text is this
    // thread's own copy (see thread_text_copies), one per key it asked for
    // and found.
    char const* get_additional_info_value(std::string const& key);
    // The fields as compact JSON; "{}" without fields.
    std::string get_additional_info_json();
    std::string get_shared_mem_name() const;

    // Makes this module's fields the ones a crash writes, from now on and at
    // every change. Start-up calls it on the module it keeps.
    void publish_for_crash();

    // Operations with a fixed result.
    int set_shared_texture_handle(void*) { return 0; }
    void* get_shared_texture_handle() const { return nullptr; }
    int reset_shared_texture_handle() { return 0; }
    char const* get_key_name(unsigned long) const { return nullptr; }
    int set_key_name(unsigned long, char const*) { return 0; }
    int set_key_count(unsigned char) { return 0; }
    unsigned char get_key_count() const { return 0; }
    int set_key_state(unsigned long) { return 0; }
    int reset_key_state(unsigned long) { return 0; }
    int get_key_state(unsigned long) { return 0; }
    int update_tick(unsigned long) { return 0; }
    bool is_ready() const { return true; }
    bool is_key_names_ready() const { return false; }
    bool is_shared_backbuffer_ready() const { return false; }
    unsigned long get_total_recorded_frame() const { return 0; }
    unsigned long get_total_recorded_keystroke() const { return 0; }
    int start_helper_process(unsigned long, std::string const&, std::string const&) { return 0; }
    int stop_helper_process() { return 0; }
    bool is_helper_process_terminated() { return false; }
    bool is_helper_alive() { return true; }
    int set_helper_hearbeat(bool) { return 0; }
    int check_helper_hearbeat(float) { return 0; }
    int suspend_shared_mem() { return 0; }
    int continue_shared_mem() { return 0; }
    bool is_suspended() { return false; }
    bool is_helper_started() { return true; }
    int broadcast_crash_event() { return 0; }
    bool is_game_crashed() const { return false; }
    int broadcast_resolution_changed() { return 0; }
    bool is_resolution_changed() const { return false; }
    int set_generate_video(bool) { return 0; }
    bool is_generate_video() const { return true; }
    int set_recorder_shared_handle_name(std::string const&) { return 0; }
    char const* get_recorder_shared_handle_name() const { return ""; }
    int set_gpu_device_id(unsigned int) { return 0; }
    unsigned int get_gpu_device_id() const { return 0; }
    int set_crash_dir(std::string const&) { return 0; }
    char const* get_crash_dir() const { return ""; }
    int set_temp_dir(std::string const&) { return 0; }
    char const* get_temp_dir() const { return ""; }

private:
    // Plain malloc and free, so that replaced and removed fields give their
    // memory back: a host may update a field every frame for hours.
    using allocator = rapidjson::CrtAllocator;
    using document = rapidjson::GenericDocument<rapidjson::UTF8<>, allocator, allocator>;
    using buffer = rapidjson::GenericStringBuffer<rapidjson::UTF8<>, allocator>;
    using writer = rapidjson::Writer<buffer, rapidjson::UTF8<>, rapidjson::UTF8<>, allocator>;

    std::string render_locked();
    void changed_locked();

    std::mutex mutex_;
    document additional_info_;
    buffer json_buffer_;
    writer json_writer_;
    std::string shared_mem_name_;
};

// The exact bytes of "additional_info.json" for the crash path: the fields
// of the module that start-up keeps, as of their latest change. {nullptr,
// 0} while there is no such module (none made yet, or shut down). Safe in a
// signal handler.
crash_text additional_info_for_crash() noexcept;

}  // namespace corvelin::shared_mem
