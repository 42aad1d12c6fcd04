#pragma once

#include <iosfwd>
#include <string>

#include "diagnostics/system_info.h"
#include "foundation/error.h"

// The hardware report ("DxDiagOutput.txt"): the System section, read afresh
// when the report is written, then one section for each device list that
// gathering made present.
namespace corvelin::sys_info {

// The whole report; 47 and nothing written before gathering has ended.
error::code dump(std::ostream& out);

// The report into what the host named at `path` (see host_named_file): a
// link is followed (its missing file made where it points), a regular file
// is replaced with one of mode 0600 (or rewritten in place when its folder
// takes no new file), a FIFO or a device is written to. 47 when gathering
// has not ended (the file is left empty) or the report cannot be written
// whole, with a warning naming the path and the reason for the latter.
error::code dump_to_file(std::string const& path);

std::string const& get_system_info_file_name();

// The report for the crash path: safe in a signal handler (no allocation,
// no lock). The System section is read afresh; the device sections were
// prepared when gathering ended. 47, and nothing written, before gathering
// has ended.
error::code write_hardware_report_for_crash(int fd) noexcept;

// The device sections of the report.
void write_device_sections(device_lists const& lists, std::ostream& out);

// Prepares the device sections for the crash path; the gatherer calls it
// once, before it marks gathering ended.
void prepare_device_sections_for_crash(device_lists const& lists);

}  // namespace corvelin::sys_info
