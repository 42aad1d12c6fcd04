/*
 * Reads feature switches from the process environment: get_env_var fetches one variable,
 * env_var_config turns it into on or off, cached_config remembers each name's first answer, and
 * feature_toggle binds one name to one source. get_is_feature_enabled_from_env builds a fresh
 * cache on each call and turns any exception into false.
 */
#include "foundation/feature_toggle.h"

#include <cstdlib>

namespace quintavel::feature {

bool env_var_config::is_enabled(std::string const& name) const {
    auto const variable = get_env_var(name);
    return variable.has_value() && variable->second != "0";
}

bool cached_config::is_enabled(std::string const& name) const {
    auto const found = cache_.find(name);
    if (found != cache_.end()) {
        return found->second;
    }
    bool const answer = source_ != nullptr && source_->is_enabled(name);
    // Off answers are kept too, so a variable set after the first ask stays off for this cache.
    cache_.emplace(name, answer);
    return answer;
}

bool feature_toggle::is_enabled() const { return source_ != nullptr && source_->is_enabled(name_); }

std::optional<std::pair<std::string, std::string>> get_env_var(std::string const& name) {
    char const* value = std::getenv(name.c_str());
    if (value == nullptr) {
        return std::nullopt;
    }
    return std::make_pair(name, std::string(value));
}

std::shared_ptr<feature_config> get_env_var_config() {
    return std::make_shared<cached_config>(std::make_shared<env_var_config>());
}

std::shared_ptr<toggle> get_env_var_feature(std::string const& name) {
    return std::make_shared<feature_toggle>(get_env_var_config(), name);
}

}  // namespace quintavel::feature

namespace corvelin::feature_utils {

bool get_is_feature_enabled_from_env(std::string const& name) {
    try {
        return quintavel::feature::get_env_var_feature(name)->is_enabled();
    } catch (...) {
        return false;
    }
}

}  // namespace corvelin::feature_utils
