#pragma once

#include <string>

#include "foundation/error.h"

// Persistent (user-wide) environment variables do not exist on this
// platform; these keep the calls of other platforms' code paths harmless.
namespace corvelin {

// Always the empty text.
std::string get_persistent_env_var(std::string const& name, bool user_scope);

// Stores nothing; always 0.
error::code set_persistent_env_var(std::string const& name, std::string const& value, bool user_scope);

}  // namespace corvelin

void notify_env_chage_async();
