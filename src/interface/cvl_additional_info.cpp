/*
 * C entry points that pass the host's additional-info fields and key-input states on to the
 * shared-memory module held by a singleton. Every call looks the module up at call time through
 * with_shared_memory, which answers missing_shared_memory_manager when there is none and otherwise
 * runs the given work inside guarded_call with copy_failure as its fallback. The one getter
 * follows the same lookup but answers "" instead of an error code.
 */
#include "corvelin/cvl_additional_info.h"

#include <memory>
#include <string>

#include "diagnostics/shared_mem.h"
#include "foundation/c_boundary.h"
#include "foundation/error.h"
#include "foundation/singleton.h"

namespace {

using corvelin::guarded_call;
namespace error = corvelin::error;
using shared_memory_holder = corvelin::singleton<corvelin::shared_mem::unix_impl>;

// What these functions answer when a copy of the host's texts cannot be made.
constexpr cvl_error_code copy_failure = error::insufficient_buffer;

// Runs `use` on the shared-memory module; 3 without one.
template <class Use>
cvl_error_code with_shared_memory(char const* function_name, Use&& use) {
    // Capturing use by reference is enough because guarded_call runs the lambda before
    // with_shared_memory returns.
    return guarded_call(function_name, copy_failure, [&use]() -> cvl_error_code {
        // The module is fetched on each call, so calls made before it exists, or after it is gone,
        // answer missing_shared_memory_manager.
        auto const module = shared_memory_holder::get();
        if (!module) {
            return error::missing_shared_memory_manager;
        }
        return use(*module);
    });
}

}  // namespace

CVL_API cvl_error_code cvl_update_additional_info(char const* key, char const* value) {
    return with_shared_memory("cvl_update_additional_info", [key, value](auto& module) -> cvl_error_code {
        // Arguments are checked only after the module lookup, so a null key with no module answers
        // missing_shared_memory_manager, not null_argument.
        if (key == nullptr || value == nullptr) {
            return error::null_argument;
        }
        module.update_additional_info(key, value);
        return error::success;
    });
}

CVL_API cvl_error_code cvl_delete_additional_info_field(char const* key) {
    return with_shared_memory("cvl_delete_additional_info_field", [key](auto& module) -> cvl_error_code {
        if (key == nullptr) {
            return error::null_argument;
        }
        // A field that is not there is no failure for the host.
        module.delete_additional_info_field(key);
        return error::success;
    });
}

CVL_API cvl_error_code cvl_empty_additional_info(void) {
    return with_shared_memory("cvl_empty_additional_info", [](auto& module) -> cvl_error_code {
        module.empty_additional_info();
        return error::success;
    });
}

CVL_API char const* cvl_get_additional_info_value(char const* key) {
    return guarded_call("cvl_get_additional_info_value", "", [key]() -> char const* {
        auto const module = shared_memory_holder::get();
        // A missing module and a null key both answer "", so the host cannot tell them apart from
        // an empty value.
        if (!module || key == nullptr) {
            return "";
        }
        return module->get_additional_info_value(key);
    });
}

CVL_API cvl_error_code cvl_setup_key_input(char const* const* key_names, uint64_t count) {
    return with_shared_memory("cvl_setup_key_input", [key_names, count](auto& module) -> cvl_error_code {
        // count is narrowed to unsigned char, so only values from 0 to 255 keep their value; for
        // example 256 becomes 0. The loop below still uses the full count.
        module.set_key_count(static_cast<unsigned char>(count));
        // A null name array sets only the count and leaves the key names alone.
        if (key_names != nullptr) {
            for (uint64_t index = 0; index < count; ++index) {
                module.set_key_name(static_cast<unsigned long>(index), key_names[index]);
            }
        }
        return error::success;
    });
}

CVL_API cvl_error_code cvl_update_key_input(uint8_t key, bool pressed) {
    return with_shared_memory("cvl_update_key_input", [key, pressed](auto& module) -> cvl_error_code {
        // A true state sets the key's entry and a false one resets it; key is the host's 0 to 255
        // index, passed through unchanged.
        if (pressed) {
            module.set_key_state(key);
        } else {
            module.reset_key_state(key);
        }
        return error::success;
    });
}

CVL_API cvl_error_code cvl_suspend_shared_mem(void) {
    return with_shared_memory("cvl_suspend_shared_mem", [](auto& module) -> cvl_error_code {
        module.suspend_shared_mem();
        return error::success;
    });
}

CVL_API cvl_error_code cvl_continue_shared_mem(void) {
    return with_shared_memory("cvl_continue_shared_mem", [](auto& module) -> cvl_error_code {
        module.continue_shared_mem();
        return error::success;
    });
}
