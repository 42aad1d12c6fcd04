/*
 * Holds up to two descriptors open on /dev/null from `hold` until `release` closes them, which
 * frees their numbers for other opens. The device and inode recorded at open let `release` close a
 * number only while it still refers to that file.
 */
#include "diagnostics/crash_descriptor_reserve.h"

#include <sys/stat.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "diagnostics/crash_syscalls.h"

namespace corvelin::crash_descriptor_reserve {

namespace {

constexpr std::size_t reserve_size = 2;

// A slot holds -1 when empty, or the negative error of a failed open; `hold` tries again for any
// slot below zero.
std::atomic<int> reserve[reserve_size] = {-1, -1};
// The file the reserve holds open, by device and inode.
std::atomic<std::uint64_t> reserve_device{0};
std::atomic<std::uint64_t> reserve_inode{0};

bool is_reserve_file(int fd) noexcept {
    struct stat opened {};
    return crash_sys::fstat(fd, &opened) == 0 && opened.st_dev == reserve_device.load() &&
           opened.st_ino == reserve_inode.load();
}

}  // namespace

void hold() noexcept {
    for (std::atomic<int>& slot : reserve) {
        if (slot.load() >= 0) {
            continue;
        }
        int const fd = crash_sys::open("/dev/null", O_RDONLY | O_CLOEXEC);
        struct stat opened {};
        if (fd >= 0 && crash_sys::fstat(fd, &opened) == 0) {
            reserve_device.store(opened.st_dev);
            reserve_inode.store(opened.st_ino);
        }
        slot.store(fd);
    }
}

void release() noexcept {
    for (std::atomic<int>& slot : reserve) {
        int const fd = slot.exchange(-1);
        // A number that was closed elsewhere and reused for another file fails the device and
        // inode check and is left open; the slot is emptied either way.
        if (fd >= 0 && is_reserve_file(fd)) {
            crash_sys::close(fd);
        }
    }
}

}  // namespace corvelin::crash_descriptor_reserve
