/*
 * Keeps each unix_impl's additional info as a JSON object of string fields, guarded by the
 * instance mutex. Every change re-renders the object. When this instance owns the single file-wide
 * crash copy, the change also republishes the text there for the crash path to read.
 * publish_for_crash makes an instance the owner, replacing any earlier one, and the destructor
 * gives ownership up. Whenever both locks are held, the instance mutex is taken first and the
 * crash mutex second.
 */
#include "diagnostics/shared_mem.h"

#include <optional>

#include "diagnostics/crash/crash_published_text.h"
#include "foundation/thread_text_copies.h"
#include "foundation/uuid.h"

namespace corvelin::shared_mem {

namespace {

// A fresh UUID per instance gives each one a distinct name.
constexpr char const name_prefix[] = "corvelin_shared_mem_";
// Under this name each thread keeps its copies of the field values it asked for.
constexpr char const additional_info_getter[] = "additional_info";

// What a crash writes, and the module whose fields it is.
struct crash_copy {
    std::mutex mutex;  // serialises the publishers
    unix_impl const* owner = nullptr;
    crash_published_text text;
};

// One per process: a crash sees only the last publisher's text.
crash_copy crash_fields;

}  // namespace

unix_impl::unix_impl()
    : additional_info_(rapidjson::kObjectType), json_writer_(json_buffer_),
      shared_mem_name_(name_prefix + generate_uuid()) {}

unix_impl::~unix_impl() {
    std::lock_guard<std::mutex> lock(crash_fields.mutex);
    // Withdrawn only while this instance still owns the copy, so destroying any other instance
    // leaves the published text alone.
    if (crash_fields.owner == this) {
        crash_fields.owner = nullptr;
        crash_fields.text.withdraw();
    }
}

error::code unix_impl::update_additional_info(std::string const& key, std::string const& value) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto& alloc = additional_info_.GetAllocator();
    auto const field = additional_info_.FindMember(key);
    // An existing field is overwritten in place and keeps its position; a new key is appended at
    // the end.
    if (field != additional_info_.MemberEnd()) {
        field->value.SetString(value.data(), static_cast<rapidjson::SizeType>(value.size()), alloc);
    } else {
        document::ValueType name(key.data(), static_cast<rapidjson::SizeType>(key.size()), alloc);
        document::ValueType text(value.data(), static_cast<rapidjson::SizeType>(value.size()), alloc);
        additional_info_.AddMember(name, text, alloc);
    }
    changed_locked();
    return error::success;
}

error::code unix_impl::empty_additional_info() {
    std::lock_guard<std::mutex> lock(mutex_);
    additional_info_.RemoveAllMembers();
    changed_locked();
    return error::success;
}

error::code unix_impl::delete_additional_info_field(std::string const& key) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto const field = additional_info_.FindMember(key);
    if (field == additional_info_.MemberEnd()) {
        return error::additional_info_field_not_found;
    }
    // EraseMember keeps the order; RemoveMember would move the last field
    // into the hole.
    additional_info_.EraseMember(field);
    changed_locked();
    return error::success;
}

char const* unix_impl::get_additional_info_value(std::string const& key) {
    std::optional<std::string> value;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto const field = additional_info_.FindMember(key);
        if (field != additional_info_.MemberEnd()) {
            // Copied under the lock and then handed to a per-thread copy, so the returned pointer
            // outlives the lock. A missing key releases that copy and returns an empty string.
            value.emplace(field->value.GetString(), field->value.GetStringLength());
        }
    }
    if (!value) {
        thread_text_copies::release(additional_info_getter, key);
        return "";
    }
    return thread_text_copies::hold(additional_info_getter, key, *value);
}

std::string unix_impl::get_additional_info_json() {
    std::lock_guard<std::mutex> lock(mutex_);
    return render_locked();
}

std::string unix_impl::get_shared_mem_name() const { return shared_mem_name_; }

void unix_impl::publish_for_crash() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::lock_guard<std::mutex> crash_lock(crash_fields.mutex);
    crash_fields.owner = this;
    crash_fields.text.publish(render_locked());
}

std::string unix_impl::render_locked() {
    // The buffer and writer are reused, so both are reset before each render; callers must hold
    // mutex_.
    json_buffer_.Clear();
    json_writer_.Reset(json_buffer_);
    additional_info_.Accept(json_writer_);
    return std::string(json_buffer_.GetString(), json_buffer_.GetSize());
}

void unix_impl::changed_locked() {
    std::lock_guard<std::mutex> crash_lock(crash_fields.mutex);
    if (crash_fields.owner == this) {
        crash_fields.text.publish(render_locked());
    }
}

// Takes neither mutex, so it can run on the crash path.
crash_text additional_info_for_crash() noexcept { return crash_fields.text.read_for_crash(); }

}  // namespace corvelin::shared_mem
