/*
 * Answers each of the seven device-family queries with an empty vector, made anew on every call;
 * no system source is read, so the answer never depends on the machine.
 */
#include "diagnostics/iware/devices.h"

namespace iware {

std::vector<video::device_properties_t> video::device_properties() { return {}; }
std::vector<sound::device_properties_t> sound::device_properties() { return {}; }
std::vector<sound::capture_device_properties_t> sound::capture_device_properties() { return {}; }
std::vector<input::device_properties_t> input::device_properties() { return {}; }
std::vector<drive::device_properties_t> drive::device_properties() { return {}; }
std::vector<usb::device_properties_t> usb::device_properties() { return {}; }
std::vector<gpu::device_properties_t> gpu::device_properties() { return {}; }

}  // namespace iware
