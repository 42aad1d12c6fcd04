#include "diagnostics/hardware_report.h"

#include <cstring>
#include <exception>
#include <ostream>
#include <sstream>
#include <system_error>

#include <unistd.h>

#include "diagnostics/crash/crash_published_text.h"
#include "diagnostics/iware/dumps.h"
#include "foundation/host_named_file.h"
#include "foundation/log.h"
#include "foundation/u8path.h"

namespace corvelin::sys_info {

namespace {

std::string const system_info_file_name = "DxDiagOutput.txt";
constexpr mode_t report_file_mode = 0600;

// The device sections as gathering left them, ready for the crash path.
crash_published_text device_sections_for_crash;

}  // namespace

void write_device_sections(device_lists const& lists, std::ostream& out) {
    if (lists.video) {
        iware::video::dump(*lists.video, out);
    }
    if (lists.sound) {
        iware::sound::dump(*lists.sound, out);
    }
    if (lists.sound_capture) {
        iware::sound::dump_capture_device(*lists.sound_capture, out);
    }
    if (lists.display_capture) {
        iware::video::dump_capture_device(*lists.display_capture, out);
    }
    if (lists.input) {
        iware::input::dump(*lists.input, out);
    }
    if (lists.drive) {
        iware::drive::dump(*lists.drive, out);
    }
    if (lists.system_device) {
        iware::system_device::dump(*lists.system_device, out);
    }
    if (lists.usb) {
        iware::usb::dump(*lists.usb, out);
    }
}

void prepare_device_sections_for_crash(device_lists const& lists) {
    std::ostringstream sections;
    write_device_sections(lists, sections);
    device_sections_for_crash.publish(sections.str());
}

error::code dump(std::ostream& out) {
    // Once gathering has ended nothing the report reads changes: it needs no
    // lock, and the device layer's log lines reach the host with none held.
    if (!hardware_info_is_loaded()) {
        return error::hardware_report_write_failed;
    }
    iware::system::dump(out);
    write_device_sections(gathered_device_lists(), out);
    out.flush();
    return error::success;
}

error::code dump_to_file(std::string const& path) {
    try {
        std::ostringstream report;
        auto const code = dump(report);
        // Before gathering has ended the file is left empty. The report holds
        // the user's and the machine's names: a file made for it is readable
        // by the owner alone.
        std::error_code failure;
        if (!host_named_file::write_whole(u8path(path).path(), report.str(), report_file_mode, failure)) {
            log::global_log.log(log::warning, "Failed to dump to file...\nreason: {}\ntarget path: {}",
                                failure.message(), path);
            return error::hardware_report_write_failed;
        }
        return code;
    } catch (std::exception const& failure) {
        log::global_log.log(log::warning, "Failed to dump to file...\nexception: {}\ntarget path: {}", failure.what(),
                            path);
        return error::hardware_report_write_failed;
    }
}

std::string const& get_system_info_file_name() { return system_info_file_name; }

error::code write_hardware_report_for_crash(int fd) noexcept {
    if (!hardware_info_is_loaded()) {
        return error::hardware_report_write_failed;
    }
    iware::report::fd_sink sink(fd);
    iware::system::dump(sink);
    auto const sections = device_sections_for_crash.read_for_crash();
    if (sections.data != nullptr) {
        sink.write(std::string_view(sections.data, sections.size));
    }
    return error::success;
}

}  // namespace corvelin::sys_info
