#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The device families that the hardware report lists. This platform offers
// no source for any of them: every query answers an empty list, and the
// records exist so that the lists and the report have their types.
namespace iware {

namespace device {

// One driver file of a device.
struct file_node {
    std::uint64_t size = 0;  // bytes
    std::string first;
    std::string second;
    std::string third;
    std::string fourth;
};

// A device with its driver files.
struct relate_device_inst {
    std::string device_name;
    std::string matching_device_id;
    std::vector<file_node> driver_files;
};

}  // namespace device

namespace video {

struct device_properties_t {
    std::string card_name, manufacturer, chip_type, dac_type, device_type, key_device_id, key_device_key,
        revision, display_memory, display_mode, monitor_name, max_resolution, driver_name, driver_version,
        driver_attribute, driver_language, driver_date, mini_vvd, mini_vvd_date, vvd, ddi_version, vendor_id,
        device_id, sub_sys_id, revision_id, device_identifier, driver_sign_date, dxva_modes, dd_status,
        d3d_status, agp_status, reg_help_text, dd_result, d3d7_result, d3d8_result, d3d9_result;
    std::uint64_t width = 0, height = 0, bits_per_pixel = 0, refresh_rate = 0, driver_size = 0, mini_vvd_size = 0,
                  ddi_size = 0, adapter = 0, whl_level = 0;
    bool can_render_window = false, driver_beta = false, driver_debug = false, driver_signed = false,
         driver_signer_valid = false, no_hardware = false, dd_acceleration_enabled = false,
         d3d_acceleration_exists = false, d3d_acceleration_enabled = false, agp_exists = false, agp_enabled = false,
         agp_existence_exists = false;
};

struct capture_device_properties_t {
    std::string name;
    std::string device_path;
};

std::vector<device_properties_t> device_properties();

}  // namespace video

namespace sound {

struct device_properties_t {
    std::string description, hardware_id, manufacturer_id, product_id, type, driver_name, driver_version,
        driver_attributes, driver_date, whql_logo, driver_provider;
    std::uint64_t driver_size = 0, cap_flags = 0, min_sample_rate = 0, max_sample_rate = 0,
                  static_hw_mix_buffers = 0, streaming_hw_mix_buffers = 0, static_hw_3d_buffers = 0,
                  streaming_hw_3d_buffers = 0, hw_memory = 0;
    std::int32_t hw_acceleration_level = 0;
    bool default_sound_playback = false, default_voice_playback = false, voice_management = false,
         eax20_listener = false, eax20_source = false, i3dl2_listener = false, i3dl2_source = false,
         sensaura_zoomfx = false;
};

struct capture_device_properties_t {
    std::string description, driver_name, driver_version, driver_attributes, driver_date;
    std::uint64_t driver_size = 0, cap_flags = 0, format_flags = 0;
    bool default_sound_capture = false, default_voice_capture = false;
};

std::vector<device_properties_t> device_properties();
std::vector<capture_device_properties_t> capture_device_properties();

}  // namespace sound

namespace input {

struct device_properties_t {
    std::string name;
    std::string ff_driver;
    bool attached = false;
    std::uint64_t vendor_id = 0, product_id = 0, controller_id = 0;
};

std::vector<device_properties_t> device_properties();

}  // namespace input

namespace drive {

struct device_properties_t {
    std::string drive, file_system, model;
    std::uint64_t free_space = 0, total_space = 0;  // bytes
};

std::vector<device_properties_t> device_properties();

}  // namespace drive

namespace system_device {

struct device_properties_t {
    std::string name;
    std::string device_id;
    std::vector<device::file_node> driver_files;
};

}  // namespace system_device

namespace usb {

// USB devices form a tree.
struct device_properties_t {
    device::relate_device_inst device;
    std::vector<device_properties_t> children;
};

std::vector<device_properties_t> device_properties();

}  // namespace usb

namespace gpu {

struct device_properties_t {
    std::string name;
    std::uint64_t memory = 0;  // video memory, bytes
    std::uint64_t speed = 0;
};

std::vector<device_properties_t> device_properties();

}  // namespace gpu

}  // namespace iware
