#pragma once

// Checks of the settings that every backend request needs. Each `validate`
// adds 1 to the count it is given when its setting is empty or still holds
// the placeholder of the host's project settings, and logs where to set it.
namespace corvelin::validator {

class game_config_api_key {
public:
    static void validate(int& error_count);
};

class game_config_game_version_id {
public:
    static void validate(int& error_count);
};

class game_config_namespace {
public:
    static void validate(int& error_count);
};

}  // namespace corvelin::validator
