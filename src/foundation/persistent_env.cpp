#include "foundation/persistent_env.h"

namespace corvelin {

std::string get_persistent_env_var(std::string const& /*name*/, bool /*user_scope*/) { return {}; }

error::code set_persistent_env_var(std::string const& /*name*/, std::string const& /*value*/, bool /*user_scope*/) {
    return error::success;
}

}  // namespace corvelin

void notify_env_chage_async() {}
