/*
 * Lets the host pin five feature switches, either from a local INI file or through direct set
 * calls. Each pinnable_switch ties an INI section and field to two settings: the raw pin text and
 * an override that apply_pin either clears or sets on or off. Loading reads every field first and
 * applies them only afterwards, while saving writes the raw texts of the switches marked as saved.
 * The setters and getters work on that same raw text, so a value set here is what a later save
 * writes.
 */
#include <array>
#include <string>

#include "corvelin/cvl_local_config.h"
#include "foundation/error.h"
#include "foundation/ini_file.h"
#include "foundation/u8path.h"
#include "foundation/utils.h"
#include "interface/c_boundary.h"
#include "interface/settings.h"

namespace {

using corvelin::interface::guarded_call;
namespace error = corvelin::error;

// A switch that the local configuration can pin, with its INI names.
struct pinnable_switch {
    char const* section;
    char const* field;
    // These are references into the settings, so every copy of a pinnable_switch acts on the same
    // stored values.
    corvelin::settings::text_value& local_config_str;
    corvelin::settings::atomic_override<bool>& local_config_value;
    // This flag controls whether cvl_save_local_config writes the switch. The hardware-information
    // switch is read on load but never saved.
    bool saved;
};

// Builds a pinnable_switch from the section, field and both settings grouped under the named key
// in the corvelin namespace.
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

// The array elements hold references and cannot be default-built, so all_pins must list exactly
// this many switches or it does not compile.
constexpr std::size_t pin_count = 5;

// In the order in which the file is read and written.
std::array<pinnable_switch, pin_count> all_pins() {
    return {crash_reporter_pin(), crash_video_pin(), hardware_info_pin(), dxdiag_pin(), microprofile_pin()};
}

// "0" pins the switch off, the empty text and "webconfig" remove the pin,
// every other text pins it on.
void apply_pin(pinnable_switch const& pin, std::string const& text) {
    // The raw text is kept even when it removes the pin, so getters and saves return what was
    // given, for example webconfig.
    pin.local_config_str.set(text);
    if (text.empty() || text == "webconfig") {
        pin.local_config_value.clear();
    } else {
        // For example, "1", "yes" and "false" all pin the switch on, and only "0" pins it off.
        pin.local_config_value.set(text != "0");
    }
}

cvl_error_code set_pin(char const* function_name, pinnable_switch const& pin, char const* text) {
    return guarded_call(function_name, cvl_error_code{error::insufficient_buffer}, [&] {
        // NULL reads as the empty text, which removes the pin.
        apply_pin(pin, text != nullptr ? std::string(text) : std::string());
        return cvl_error_code{error::success};
    });
}

char const* pin_text(char const* function_name, pinnable_switch const& pin) {
    return guarded_call(function_name, "", [&] { return pin.local_config_str.c_str(); });
}

constexpr char const* local_config_file_name = "local_config.ini";

}  // namespace

CVL_API cvl_error_code cvl_load_local_config(char const* sub_folder) {
    return guarded_call("cvl_load_local_config", cvl_error_code{error::product_folder_unavailable}, [&] {
        // A NULL sub-folder is refused before any path is built.
        if (sub_folder == nullptr) {
            return cvl_error_code{error::null_argument};
        }
        auto const product_folder = corvelin::utils::get_corvelin_folder();
        if (!product_folder) {
            return cvl_error_code{error::product_folder_unavailable};
        }
        std::string const path =
            *product_folder / corvelin::u8path(std::string(sub_folder)) / corvelin::u8path(local_config_file_name);
        // A missing file is not an error, and every pin keeps its current value.
        if (!corvelin::utils::file_exists(corvelin::u8path(path))) {
            return cvl_error_code{error::success};
        }
        auto const pins = all_pins();
        std::array<std::string, pin_count> texts;
        // Every text is read before any is applied, so if a read throws, no pin has changed yet.
        for (std::size_t i = 0; i < pin_count; ++i) {
            texts[i] = corvelin::read_ini(path, pins[i].section, pins[i].field);
        }
        for (std::size_t i = 0; i < pin_count; ++i) {
            apply_pin(pins[i], texts[i]);
        }
        return cvl_error_code{error::success};
    });
}

CVL_API cvl_error_code cvl_save_local_config(char const* sub_folder) {
    return guarded_call("cvl_save_local_config", cvl_error_code{error::local_config_not_saved}, [&] {
        if (sub_folder == nullptr) {
            return cvl_error_code{error::null_argument};
        }
        auto const product_folder = corvelin::utils::get_corvelin_folder();
        if (!product_folder) {
            return cvl_error_code{error::local_config_not_saved};
        }
        corvelin::u8path const folder = *product_folder / corvelin::u8path(std::string(sub_folder));
        // The sub-folder is created when needed; if that fails, nothing is written.
        if (!corvelin::utils::check_or_create_directories(folder)) {
            return cvl_error_code{error::local_config_not_saved};
        }
        std::string const path = folder / corvelin::u8path(local_config_file_name);
        // The pin texts are saved, not the effective switches, so that a load
        // restores the same pins.
        for (auto const& pin : all_pins()) {
            if (pin.saved) {
                corvelin::write_ini(pin.local_config_str.get(), path, pin.section, pin.field);
            }
        }
        return cvl_error_code{error::success};
    });
}

// Each setter takes effect at once without a save and, NULL included, returns success.
CVL_API cvl_error_code cvl_local_config_set_enable_crash_reporter(char const* text) {
    return set_pin("cvl_local_config_set_enable_crash_reporter", crash_reporter_pin(), text);
}
CVL_API cvl_error_code cvl_local_config_set_store_dxdiag(char const* text) {
    return set_pin("cvl_local_config_set_store_dxdiag", dxdiag_pin(), text);
}
CVL_API cvl_error_code cvl_local_config_set_store_crash_video(char const* text) {
    return set_pin("cvl_local_config_set_store_crash_video", crash_video_pin(), text);
}
CVL_API cvl_error_code cvl_local_config_set_enable_basic_profiling(char const* text) {
    return set_pin("cvl_local_config_set_enable_basic_profiling", microprofile_pin(), text);
}

// Each getter returns the raw pin text, not the effective switch, so "webconfig" comes back as it
// was written.
CVL_API char const* cvl_local_config_get_enable_crash_reporter(void) {
    return pin_text("cvl_local_config_get_enable_crash_reporter", crash_reporter_pin());
}
CVL_API char const* cvl_local_config_get_store_dxdiag(void) {
    return pin_text("cvl_local_config_get_store_dxdiag", dxdiag_pin());
}
CVL_API char const* cvl_local_config_get_store_crash_video(void) {
    return pin_text("cvl_local_config_get_store_crash_video", crash_video_pin());
}
CVL_API char const* cvl_local_config_get_enable_basic_profiling(void) {
    return pin_text("cvl_local_config_get_enable_basic_profiling", microprofile_pin());
}
