#pragma once

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

namespace quintavel::feature {

// A source that tells whether a named feature is on.
class feature_config {
public:
    virtual bool is_enabled(std::string const& name) const = 0;
    virtual ~feature_config() = default;
};

// On when the environment variable of that name is set and is not exactly
// "0"; an empty value counts as on.
class env_var_config : public feature_config {
public:
    bool is_enabled(std::string const& name) const override;
};

// Asks the wrapped source once per name and keeps its answer. Not
// thread-safe: share one only behind a lock.
class cached_config : public feature_config {
public:
    explicit cached_config(std::shared_ptr<feature_config> source) : source_(std::move(source)) {}
    bool is_enabled(std::string const& name) const override;

private:
    std::shared_ptr<feature_config> source_;
    mutable std::unordered_map<std::string, bool> cache_;
};

// A single switch.
class toggle {
public:
    virtual bool is_enabled() const = 0;
    virtual ~toggle() = default;
};

// The switch of one name in one source.
class feature_toggle : public toggle {
public:
    feature_toggle(std::shared_ptr<feature_config> source, std::string name)
        : source_(std::move(source)), name_(std::move(name)) {}
    bool is_enabled() const override;

private:
    std::shared_ptr<feature_config> source_;
    std::string name_;
};

// The variable's name and value when it is set.
std::optional<std::pair<std::string, std::string>> get_env_var(std::string const& name);

// A fresh cache over the process environment.
std::shared_ptr<feature_config> get_env_var_config();

std::shared_ptr<toggle> get_env_var_feature(std::string const& name);

}  // namespace quintavel::feature

namespace corvelin::feature_utils {

// Reads the environment anew on every call.
bool get_is_feature_enabled_from_env(std::string const& name);

}  // namespace corvelin::feature_utils
