/*
 * Writes the hardware report as aligned text lines built with report::line. The System section
 * writes to a text_sink and reads the processor names into fixed_text buffers. Each device section
 * wraps its std::ostream in an ostream_sink and goes through section(), which writes a heading,
 * then each record's lines and an empty line. USB devices bypass section() and recurse through
 * their children in print_info. Labels use one of two layouts: right_aligned, padded on the left
 * to a per-section width, or column, indented and padded on the right.
 */
#include "diagnostics/iware/dumps.h"

#include <ostream>
#include <string_view>

#include "diagnostics/iware/cpu.h"
#include "diagnostics/iware/system.h"

namespace iware {

namespace {

using report::line;
using report::ostream_sink;
using report::text_sink;

// Widths for line::right_aligned: blanks go before the label so that the label and its ": " end at
// this column. "Memory Total" is 12 characters, 12 + 2 = 14, so it gets 34 - 14 = 20 blanks.
constexpr std::size_t system_label_width = 34;
constexpr std::size_t display_label_width = 22;
// The later display labels are longer than width 22 allows: "D3D Acceleration Enabled" is 24
// characters, and 24 + 2 fills 26 exactly. At 22 these lines would get no blanks and their ": "
// would not line up.
constexpr std::size_t display_late_label_width = 26;
constexpr std::size_t capture_label_width = 17;
constexpr std::size_t input_label_width = 17;
constexpr std::size_t drive_label_width = 14;
constexpr std::size_t system_device_label_width = 17;

// One line per driver file: the four texts, each followed by one blank, then the size in decimal
// and " bytes". Empty texts still leave their blanks, so an all-empty node of size 0 prints
// "Driver :" and five blanks before "0 bytes".
void driver_file_line(text_sink& sink, device::file_node const& file) {
    line()
        .text("        Driver : ")
        .text(file.first)
        .text(" ")
        .text(file.second)
        .text(" ")
        .text(file.third)
        .text(" ")
        .text(file.fourth)
        .text(" ")
        .number(file.size)
        .text(" bytes")
        .end(sink);
}

// Heading, then each record's lines and an empty line.
template <class Record, class Lines>
void section(std::ostream& out, std::string_view title, std::vector<Record> const& records, Lines&& lines) {
    // Each section writes through its own sink over `out`; with no records, only the heading is
    // written.
    ostream_sink sink(out);
    report::heading(sink, title);
    for (auto const& record : records) {
        // `lines` writes one record; the empty line after it separates records and also ends the
        // section.
        lines(sink, record);
        report::empty_line(sink);
    }
}

}  // namespace

// Reads the release, memory figures and processor counts before writing any line, then writes the
// heading and one right-aligned line per figure. Memory figures are written as plain decimal
// numbers with no unit or scaling.
void system::dump(text_sink& sink) {
    os_release_t release;
    OS_info(release);
    memory_t const memory_figures = memory();
    cpu::quantities_t const counts = cpu::quantities();

    auto const label = [](std::string_view text) { return line::right_aligned(text, system_label_width); };
    report::heading(sink, "System");
    label("Operating System").text(release.full_name.view()).end(sink);
    label("Build Number").number(release.build_number).end(sink);
    label("Major").number(release.major).end(sink);
    label("Minor").number(release.minor).end(sink);
    label("Patch").number(release.patch).end(sink);
    {
        cpu::vendor_text vendor_name;
        cpu::vendor(vendor_name);
        cpu::model_text model;
        cpu::model_name(model);
        label("CPU Name").text(vendor_name.view()).text(" ").text(model.view()).end(sink);
    }
    // The line gives physical, logical and packages in the label's order, for example "4 / 8 / 1".
    label("CPU Pysical / Logical / Package")
        .number(counts.physical)
        .text(" / ")
        .number(counts.logical)
        .text(" / ")
        .number(counts.packages)
        .end(sink);
    label("Memory Available").number(memory_figures.physical_available).end(sink);
    label("Memory Total").number(memory_figures.physical_total).end(sink);
    label("Virtual Memory Available").number(memory_figures.virtual_available).end(sink);
    label("Virtual Memory Total").number(memory_figures.virtual_total).end(sink);
    // Ends the section with an empty line, as section() does after each record.
    report::empty_line(sink);
}

void system::dump(std::ostream& out) {
    ostream_sink sink(out);
    dump(sink);
}

void video::dump(std::vector<device_properties_t> const& devices, std::ostream& out) {
    // One record per display device: the early labels use width 22, the later ones width 26, and
    // flags print as "1" or "0".
    section(out, "Display Devices", devices, [](text_sink& sink, device_properties_t const& d) {
        auto const label = [](std::string_view text) { return line::right_aligned(text, display_label_width); };
        label("Card name").text(d.card_name).end(sink);
        label("Manufacturer").text(d.manufacturer).end(sink);
        label("Chip type").text(d.chip_type).end(sink);
        label("DAC type").text(d.dac_type).end(sink);
        label("Device Type").text(d.device_type).end(sink);
        label("Key Device ID").text(d.key_device_id).end(sink);
        label("Key Device Key").text(d.key_device_key).end(sink);
        label("Revision").text(d.revision).end(sink);
        label("Display Memory").text(d.display_memory).end(sink);
        label("Display Mode").text(d.display_mode).end(sink);
        label("Width").number(d.width).end(sink);
        label("Height").number(d.height).end(sink);
        label("BPP").number(d.bits_per_pixel).end(sink);
        label("Refresh Rate").number(d.refresh_rate).end(sink);
        label("Monitor Name").text(d.monitor_name).end(sink);
        label("Max Res").text(d.max_resolution).end(sink);
        label("Driver Name").text(d.driver_name).end(sink);
        label("Driver Version").text(d.driver_version).end(sink);
        label("Driver Attribute").text(d.driver_attribute).end(sink);
        label("Driver Language").text(d.driver_language).end(sink);
        label("Driver Date").text(d.driver_date).end(sink);
        label("Driver Size").number(d.driver_size).end(sink);
        label("Mini VVD").text(d.mini_vvd).end(sink);
        label("Mini VVD Date").text(d.mini_vvd_date).end(sink);
        label("Mini VVD Size").number(d.mini_vvd_size).end(sink);
        label("VVD").text(d.vvd).end(sink);
        label("Can Render Window").flag(d.can_render_window).end(sink);
        label("Driver Beta").flag(d.driver_beta).end(sink);
        label("Driver Debug").flag(d.driver_debug).end(sink);
        label("Driver Signed").flag(d.driver_signed).end(sink);
        label("Driver Signer Valid").flag(d.driver_signer_valid).end(sink);
        label("DDI Size").number(d.ddi_size).end(sink);
        label("DDI Version").text(d.ddi_version).end(sink);
        label("Adapter").number(d.adapter).end(sink);
        label("Vendor ID").text(d.vendor_id).end(sink);
        label("Device ID").text(d.device_id).end(sink);
        label("Sub Sys ID").text(d.sub_sys_id).end(sink);
        label("Revision ID").text(d.revision_id).end(sink);
        label("WHL Level").number(d.whl_level).end(sink);
        label("Device Identifier").text(d.device_identifier).end(sink);
        label("Driver Sign Date").text(d.driver_sign_date).end(sink);
        label("No Hardware").flag(d.no_hardware).end(sink);
        auto const late = [](std::string_view text) { return line::right_aligned(text, display_late_label_width); };
        late("DD Acceleration Enabled").flag(d.dd_acceleration_enabled).end(sink);
        late("D3D Acceleration Exist").flag(d.d3d_acceleration_exists).end(sink);
        late("D3D Acceleration Enabled").flag(d.d3d_acceleration_enabled).end(sink);
        late("AGP Exist").flag(d.agp_exists).end(sink);
        late("AGP Enabled").flag(d.agp_enabled).end(sink);
        late("AGP Existence Exist").flag(d.agp_existence_exists).end(sink);
        late("DXVA Modes").text(d.dxva_modes).end(sink);
        late("DD Status").text(d.dd_status).end(sink);
        late("D3D Status").text(d.d3d_status).end(sink);
        late("AGP Status").text(d.agp_status).end(sink);
        late("Reg Help Text").text(d.reg_help_text).end(sink);
        late("DD Result").text(d.dd_result).end(sink);
        late("D3D7 Result").text(d.d3d7_result).end(sink);
        late("D3D8 Result").text(d.d3d8_result).end(sink);
        late("D3D9 Result").text(d.d3d9_result).end(sink);
    });
}

void video::dump_capture_device(std::vector<capture_device_properties_t> const& devices, std::ostream& out) {
    section(out, "Display Capture Devices", devices, [](text_sink& sink, capture_device_properties_t const& d) {
        // At width 17, "Device Path" (11 characters plus ": ") gets 4 blanks before it.
        line::right_aligned("Name", capture_label_width).text(d.name).end(sink);
        line::right_aligned("Device Path", capture_label_width).text(d.device_path).end(sink);
    });
}

void sound::dump(std::vector<device_properties_t> const& devices, std::ostream& out) {
    // Sound lines use the column layout: six blanks, the label, then blanks up to 24 label
    // characters before ": ". "Type" gets 20 blanks after it; a label of 24 characters or more
    // gets none.
    section(out, "Sound Devices", devices, [](text_sink& sink, device_properties_t const& d) {
        line::column("Description").text(d.description).end(sink);
        line::column("Default Sound Playback").flag(d.default_sound_playback).end(sink);
        line::column("Default Voice Playback").flag(d.default_voice_playback).end(sink);
        line::column("Hardware ID").text(d.hardware_id).end(sink);
        line::column("Manufacturer ID").text(d.manufacturer_id).end(sink);
        line::column("Product ID").text(d.product_id).end(sink);
        line::column("Type").text(d.type).end(sink);
        line::column("Driver Name").text(d.driver_name).end(sink);
        line::column("Driver Version").text(d.driver_version).end(sink);
        line::column("Driver Attributes").text(d.driver_attributes).end(sink);
        line::column("WHQL Logo'd").text(d.whql_logo).end(sink);
        // Date and size share one line, separated by ", "; an empty date leaves the value starting
        // with ", ".
        line::column("Date and Size").text(d.driver_date).text(", ").number(d.driver_size).end(sink);
        line::column("Other Files").end(sink);
        line::column("Driver Provider").text(d.driver_provider).end(sink);
        // The only signed field; signed_number writes a leading "-" for negative levels, so -1
        // prints as "-1".
        line::column("HW Accel Level").signed_number(d.hw_acceleration_level).end(sink);
        line::column("Cap Flags").number(d.cap_flags).end(sink);
        // Paired values are joined by a bare comma, for example "8000,48000"; the flag pairs below
        // print like "1,0".
        line::column("Min/Max Sample Rate").number(d.min_sample_rate).text(",").number(d.max_sample_rate).end(sink);
        line::column("Static/Strm HW Mix Bufs")
            .number(d.static_hw_mix_buffers)
            .text(",")
            .number(d.streaming_hw_mix_buffers)
            .end(sink);
        line::column("Static/Strm HW 3D Bufs")
            .number(d.static_hw_3d_buffers)
            .text(",")
            .number(d.streaming_hw_3d_buffers)
            .end(sink);
        line::column("HW Memory").number(d.hw_memory).end(sink);
        line::column("Voice Management").flag(d.voice_management).end(sink);
        line::column("EAX(tm) 2.0 Listen/Src").flag(d.eax20_listener).text(",").flag(d.eax20_source).end(sink);
        line::column("I3DL2(tm) Listen/Src").flag(d.i3dl2_listener).text(",").flag(d.i3dl2_source).end(sink);
        line::column("Sensaura(tm) ZoomFX(tm)").flag(d.sensaura_zoomfx).end(sink);
    });
}

void sound::dump_capture_device(std::vector<capture_device_properties_t> const& devices, std::ostream& out) {
    section(out, "Sound Capture Devices", devices, [](text_sink& sink, capture_device_properties_t const& d) {
        line::column("Description").text(d.description).end(sink);
        line::column("Default Sound Capture").flag(d.default_sound_capture).end(sink);
        line::column("Default Voice Capture").flag(d.default_voice_capture).end(sink);
        line::column("Driver Name").text(d.driver_name).end(sink);
        line::column("Driver Version").text(d.driver_version).end(sink);
        line::column("Driver Attributes").text(d.driver_attributes).end(sink);
        line::column("Date and Size").text(d.driver_date).text(", ").number(d.driver_size).end(sink);
        line::column("Cap Flags").number(d.cap_flags).end(sink);
        line::column("Format Flags").number(d.format_flags).end(sink);
    });
}

void input::dump(std::vector<device_properties_t> const& devices, std::ostream& out) {
    section(out, "DirectInput Devices", devices, [](text_sink& sink, device_properties_t const& d) {
        // Width 17: "Controller ID" is 13 characters and gets 2 blanks. The IDs print in decimal
        // through number().
        auto const label = [](std::string_view text) { return line::right_aligned(text, input_label_width); };
        label("Name").text(d.name).end(sink);
        label("FF Driver").text(d.ff_driver).end(sink);
        label("Attached").flag(d.attached).end(sink);
        label("Vendor ID").number(d.vendor_id).end(sink);
        label("Product ID").number(d.product_id).end(sink);
        label("Controller ID").number(d.controller_id).end(sink);
    });
}

void drive::dump(std::vector<device_properties_t> const& devices, std::ostream& out) {
    section(out, "Disk & DVD/CD-ROM Drives", devices, [](text_sink& sink, device_properties_t const& d) {
        // Width 14: "Total Space" and "File System" (11 characters each) get 1 blank, so all five
        // labels end at the same column.
        auto const label = [](std::string_view text) { return line::right_aligned(text, drive_label_width); };
        label("Drive").text(d.drive).end(sink);
        label("File System").text(d.file_system).end(sink);
        label("Model").text(d.model).end(sink);
        label("Free Space").number(d.free_space).end(sink);
        label("Total Space").number(d.total_space).end(sink);
    });
}

void system_device::dump(std::vector<device_properties_t> const& devices, std::ostream& out) {
    section(out, "System Devices", devices, [](text_sink& sink, device_properties_t const& d) {
        // Name and ID come first, then one driver_file_line per file, all before section() adds
        // the record's empty line; a device with no files gives just two lines.
        line::right_aligned("Name", system_device_label_width).text(d.name).end(sink);
        line::right_aligned("Device ID", system_device_label_width).text(d.device_id).end(sink);
        for (auto const& file : d.driver_files) {
            driver_file_line(sink, file);
        }
    });
}

// Writes the device, its driver files and an empty line, then recurses into each child in order. A
// tree therefore prints depth-first with no indentation by depth: device A with child B, whose
// child is C, prints A, B, C. The recursion goes as deep as the tree, and each call makes its own
// sink over the same stream.
void usb::print_info(device_properties_t const& device, std::ostream& out) {
    ostream_sink sink(out);
    line::column("Device Name").text(device.device.device_name).end(sink);
    line::column("Matching Device ID").text(device.device.matching_device_id).end(sink);
    for (auto const& file : device.device.driver_files) {
        driver_file_line(sink, file);
    }
    report::empty_line(sink);
    for (auto const& child : device.children) {
        print_info(child, out);
    }
}

// Writes its own heading because print_info recurses on the stream. Each top-level tree gets one
// more empty line after print_info's own, so trees are separated by two empty lines, while devices
// inside a tree are separated by one.
void usb::dump(std::vector<device_properties_t> const& devices, std::ostream& out) {
    ostream_sink sink(out);
    report::heading(sink, "USB Devices");
    for (auto const& device : devices) {
        print_info(device, out);
        report::empty_line(sink);
    }
}

}  // namespace iware
