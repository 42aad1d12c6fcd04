#pragma once

#include <string>

#include "foundation/error.h"

// The five feature switches that "local_config.ini" in a sub-folder of the
// product folder can pin, whatever the host or the web configuration set.
namespace corvelin::local_config {

// Reads the pins of "<product folder>/<sub_folder>/local_config.ini"; a
// missing file pins nothing and is no failure.
error::code load(char const* sub_folder);

// Writes the pin texts (not the effective switches) back to that file.
error::code save(char const* sub_folder);

// Pins or unpins one switch from its text: "0" pins it off, the empty text
// and "webconfig" remove the pin, every other text pins it on.
void pin_crash_reporter(char const* text);
void pin_store_dxdiag(char const* text);
void pin_store_crash_video(char const* text);
void pin_basic_profiling(char const* text);

// The pin text last given; the empty text until then.
std::string crash_reporter_pin_text();
std::string store_dxdiag_pin_text();
std::string store_crash_video_pin_text();
std::string basic_profiling_pin_text();

}  // namespace corvelin::local_config
