#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "diagnostics/iware/devices.h"
#include "foundation/error.h"

// Host facts for sessions, the hardware report and the interface's getters,
// gathered once per process on a thread of their own and then served from a
// cache.
//
// Cached getters answer the empty text or 0 until gathering has ended and
// never wait for the gatherer; afterwards their values never change, so the
// texts they point to live for the rest of the process.
namespace corvelin::sys_info {

char const* get_computer_name();
char const* get_user_name();
char const* get_cpu_name();
char const* get_os_name();
char const* get_os_version();
char const* get_architecture();
// Bytes.
std::uint64_t get_total_physical_mem();

// The first GPU's name, or "Error detecting GPU" before gathering has ended
// or when no GPU is known. Never waits for the gatherer.
char const* get_gpu_name();
// The first GPU's figures; 0 before gathering has ended or without a GPU.
std::uint64_t get_gpu_speed();
std::uint64_t get_gpu_vram();

// Asked of the device layer at every call.
std::uint64_t get_cpu_speed();
std::uint32_t get_logical_cpu_count();
std::uint32_t get_physical_cpu_count();
// Read of the kernel at the first call; the text, and the pointer to it,
// stay the same for the rest of the process.
char const* get_kernel_variant();
char const* get_kernel_version();

// The gatherer's steps, also usable on their own; they leave the cache
// alone.
std::string gather_computer_name();
std::string gather_user_name();
std::string gather_cpu_name();
std::string gather_architecture();
std::uint64_t gather_total_physical_mem();

// Starts the one gathering of the process on its own thread, which calls
// each non-empty callback in order when it ends, with no lock held. A call
// while gathering runs or after it ended starts nothing, and its callbacks
// are never called. Full mode (the device lists) is on when the settings
// store_dxdiag and enable_sdk both are.
void load_hardware_info(std::vector<std::function<void()>> const& callbacks);
bool hardware_info_is_loaded() noexcept;

// Waits for a running gatherer; callbacks it has not started yet are
// skipped. After it returns no callback of the gathering runs (unless it is
// called from the gatherer itself, which cannot wait for itself).
void stop_gatherer();

// Routes the device layer's messages into the library's logger, or
// silences them. Always 0.
error::code enable_hardware_info_log();
error::code disable_hardware_info_log();

// What full mode gathered: a list is present only when it was gathered.
struct device_lists {
    std::optional<std::vector<iware::video::device_properties_t>> video;
    std::optional<std::vector<iware::sound::device_properties_t>> sound;
    std::optional<std::vector<iware::sound::capture_device_properties_t>> sound_capture;
    std::optional<std::vector<iware::video::capture_device_properties_t>> display_capture;
    std::optional<std::vector<iware::input::device_properties_t>> input;
    std::optional<std::vector<iware::drive::device_properties_t>> drive;
    std::optional<std::vector<iware::system_device::device_properties_t>> system_device;
    std::optional<std::vector<iware::usb::device_properties_t>> usb;
    std::optional<std::vector<iware::gpu::device_properties_t>> gpu;
};

// Meaningful once hardware_info_is_loaded(); never changes afterwards.
device_lists const& gathered_device_lists();

}  // namespace corvelin::sys_info
