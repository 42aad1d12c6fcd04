#pragma once

#include <iosfwd>
#include <vector>

#include "diagnostics/iware/devices.h"
#include "diagnostics/iware/report_format.h"

// The sections of the hardware report.
namespace iware {

namespace system {
// The System section, read afresh from the release file, "/proc/meminfo" and
// "/proc/cpuinfo". Writing to an fd_sink is safe in a signal handler.
void dump(report::text_sink& sink);
void dump(std::ostream& out);
}  // namespace system

namespace video {
void dump(std::vector<device_properties_t> const& devices, std::ostream& out);
void dump_capture_device(std::vector<capture_device_properties_t> const& devices, std::ostream& out);
}  // namespace video

namespace sound {
void dump(std::vector<device_properties_t> const& devices, std::ostream& out);
void dump_capture_device(std::vector<capture_device_properties_t> const& devices, std::ostream& out);
}  // namespace sound

namespace input {
void dump(std::vector<device_properties_t> const& devices, std::ostream& out);
}  // namespace input

namespace drive {
void dump(std::vector<device_properties_t> const& devices, std::ostream& out);
}  // namespace drive

namespace system_device {
void dump(std::vector<device_properties_t> const& devices, std::ostream& out);
}  // namespace system_device

namespace usb {
// One device, an empty line, then each child the same way.
void print_info(device_properties_t const& device, std::ostream& out);
// Every device through print_info, each followed by one more empty line.
void dump(std::vector<device_properties_t> const& devices, std::ostream& out);
}  // namespace usb

}  // namespace iware
