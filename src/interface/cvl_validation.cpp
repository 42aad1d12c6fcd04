/*
 * Runs the validators for the API key, game version identifier and namespace, each adding to one
 * shared error counter. The configuration is valid only when the count stays at zero.
 */
#include "config/validator_item.h"
#include "corvelin/cvl_config.h"
#include "foundation/c_boundary.h"

CVL_API bool cvl_validate_config(void) {
    return corvelin::guarded_call("cvl_validate_config", false, [] {
        int error_count = 0;
        corvelin::validator::game_config_api_key::validate(error_count);
        corvelin::validator::game_config_game_version_id::validate(error_count);
        corvelin::validator::game_config_namespace::validate(error_count);
        return error_count == 0;
    });
}
