/*
 * Three checks of the backend settings feed one shared rule, `run`, each with its own placeholder
 * and two messages; the caller's count rises by one for each setting that fails, and each failure
 * is logged as an error.
 */
#include "config/validator_item.h"

#include <string>

#include "config/settings.h"
#include "foundation/log.h"

namespace corvelin::validator {
namespace {

#define CORVELIN_SETTINGS_MENU "\"Edit - Project Setting - Plugins - Quintavel Corvelin SDK\""

struct check {
    char const* placeholder;
    char const* placeholder_message;
    char const* not_set_message;
};

// The placeholder test comes first, so a text equal to it gets the placeholder message and an
// empty text gets the other. Either case adds exactly 1, so running all three checks adds 0 to 3.
void run(check const& rule, std::string const& effective_text, int& error_count) {
    if (effective_text == rule.placeholder) {
        ++error_count;
        log::global_log.log(log::error, rule.placeholder_message);
    } else if (effective_text.empty()) {
        ++error_count;
        log::global_log.log(log::error, rule.not_set_message);
    }
}

}  // namespace

void game_config_api_key::validate(int& error_count) {
    // The value comes from get(), so a standing local-configuration override is what gets checked,
    // not the stored value.
    run({"example_api_key",
         "APIKey is still using default setting, please set API key first in " CORVELIN_SETTINGS_MENU,
         "APIKey not set, please set API key first in " CORVELIN_SETTINGS_MENU},
        api_key::get(), error_count);
}

void game_config_game_version_id::validate(int& error_count) {
    run({"example_gameversion_id",
         "Game version ID is still using default setting, please set game version id first in " CORVELIN_SETTINGS_MENU,
         "Game version ID not set, please set game version ID first in " CORVELIN_SETTINGS_MENU},
        game_version_id::get(), error_count);
}

void game_config_namespace::validate(int& error_count) {
    run({"example_namespace",
         "Namespace is still using default setting, please set namespace first in " CORVELIN_SETTINGS_MENU,
         "Namespace not set, please set namespace first in " CORVELIN_SETTINGS_MENU},
        namespace_::get(), error_count);
}

#undef CORVELIN_SETTINGS_MENU

}  // namespace corvelin::validator
