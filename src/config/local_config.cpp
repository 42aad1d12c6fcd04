/*
 * Lets a file "local_config.ini" in a sub-folder of the product folder pin feature switches over
 * whatever the host or web configuration set. Each switch is a pinnable_switch that binds its INI
 * section and field to its settings holders, and all_pins lists them in a fixed order. load reads
 * every key and then applies each text through apply_pin. save writes back the stored pin texts of
 * the switches marked saved. The pin_* and *_pin_text functions change or read one pin directly.
 */
#include "config/local_config.h"

#include <array>
#include <string>

#include "config/settings.h"
#include "foundation/ini_file.h"
#include "foundation/u8path.h"
#include "foundation/utils.h"

namespace {


// A switch that the local configuration can pin, with its INI names.
struct pinnable_switch {
    char const* section;
    char const* field;
    // The pin's text as last given, kept so that save and the *_pin_text getters return it
    // unchanged.
    corvelin::settings::text_value& local_config_str;
    // The override that readers of the switch see instead of its ordinary value while it is set.
    corvelin::settings::atomic_override<bool>& local_config_value;
    // Whether save writes this pin; the hardware-info pin is false, so it is loaded but never
    // written.
    bool saved;
};

// key names a settings namespace that must define section, field, local_config_str and
// local_config_value.
#define CORVELIN_PINNABLE(key, saved)                                                                \
    pinnable_switch {                                                                                \
        corvelin::key::section, corvelin::key::field, corvelin::key::local_config_str,              \
            corvelin::key::local_config_value, saved                                                 \
    }

pinnable_switch crash_reporter_pin() { return CORVELIN_PINNABLE(enable_crashreporter, true); }
pinnable_switch crash_video_pin() { return CORVELIN_PINNABLE(store_crash_video, true); }
pinnable_switch hardware_info_pin() { return CORVELIN_PINNABLE(enable_hardware_info_gathering, false); }
pinnable_switch dxdiag_pin() { return CORVELIN_PINNABLE(store_dxdiag, true); }
pinnable_switch microprofile_pin() { return CORVELIN_PINNABLE(enable_microprofile, true); }

#undef CORVELIN_PINNABLE

// Must equal the number of entries all_pins returns, since load sizes its text array with it.
constexpr std::size_t pin_count = 5;

// In the order in which the file is read and written.
std::array<pinnable_switch, pin_count> all_pins() {
    return {crash_reporter_pin(), crash_video_pin(), hardware_info_pin(), dxdiag_pin(), microprofile_pin()};
}

// "0" pins the switch off, the empty text and "webconfig" remove the pin,
// every other text pins it on.
void apply_pin(pinnable_switch const& pin, std::string const& text) {
    // The text is stored even when it clears the pin, so "webconfig" is still reported and saved
    // as "webconfig".
    pin.local_config_str.set(text);
    if (text.empty() || text == "webconfig") {
        pin.local_config_value.clear();
    } else {
        pin.local_config_value.set(text != "0");
    }
}

constexpr char const* local_config_file_name = "local_config.ini";

}  // namespace

namespace corvelin::local_config {

error::code load(char const* sub_folder) {
    if (sub_folder == nullptr) {
        return error::null_argument;
    }
    auto const product_folder = utils::get_corvelin_folder();
    if (!product_folder) {
        return error::product_folder_unavailable;
    }
    std::string const path = *product_folder / u8path(std::string(sub_folder)) / u8path(local_config_file_name);
    // A missing file leaves every current pin as it was.
    if (!utils::file_exists(u8path(path))) {
        return error::success;
    }
    auto const pins = all_pins();
    std::array<std::string, pin_count> texts;
    for (std::size_t i = 0; i < pin_count; ++i) {
        // All texts are read before any is applied; an empty text read here unpins that switch.
        texts[i] = read_ini(path, pins[i].section, pins[i].field);
    }
    for (std::size_t i = 0; i < pin_count; ++i) {
        apply_pin(pins[i], texts[i]);
    }
    return error::success;
}

error::code save(char const* sub_folder) {
    if (sub_folder == nullptr) {
        return error::null_argument;
    }
    auto const product_folder = utils::get_corvelin_folder();
    if (!product_folder) {
        return error::local_config_not_saved;
    }
    u8path const folder = *product_folder / u8path(std::string(sub_folder));
    // Creates the sub-folder when it does not exist yet; failing that, nothing is written.
    if (!utils::check_or_create_directories(folder)) {
        return error::local_config_not_saved;
    }
    std::string const path = folder / u8path(local_config_file_name);
    // The pin texts are saved, not the effective switches, so that a load
    // restores the same pins.
    for (auto const& pin : all_pins()) {
        if (pin.saved) {
            write_ini(pin.local_config_str.get(), path, pin.section, pin.field);
        }
    }
    return error::success;
}

namespace {
// A NULL text reads as empty, so passing NULL to a pin_* function removes the pin.
std::string text_or_empty(char const* text) { return text != nullptr ? std::string(text) : std::string(); }
}  // namespace

void pin_crash_reporter(char const* text) { apply_pin(crash_reporter_pin(), text_or_empty(text)); }
void pin_store_dxdiag(char const* text) { apply_pin(dxdiag_pin(), text_or_empty(text)); }
void pin_store_crash_video(char const* text) { apply_pin(crash_video_pin(), text_or_empty(text)); }
void pin_basic_profiling(char const* text) { apply_pin(microprofile_pin(), text_or_empty(text)); }

// Answers the pin text, not the switch's effective value.
std::string crash_reporter_pin_text() { return crash_reporter_pin().local_config_str.get(); }
std::string store_dxdiag_pin_text() { return dxdiag_pin().local_config_str.get(); }
std::string store_crash_video_pin_text() { return crash_video_pin().local_config_str.get(); }
std::string basic_profiling_pin_text() { return microprofile_pin().local_config_str.get(); }

}  // namespace corvelin::local_config
