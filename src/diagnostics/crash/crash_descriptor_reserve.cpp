#include "diagnostics/crash/crash_descriptor_reserve.h"

#include <sys/stat.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "diagnostics/crash/crash_syscalls.h"

namespace corvelin::crash_descriptor_reserve {

namespace {

constexpr std::size_t reserve_size = 2;

std::atomic<int> reserve[reserve_size] = {-1, -1};
// The process whose descriptors the reserve records. A child made with vfork
// shares this memory but not the descriptors: what it does with its copies
// must not change the record of its parent's.
std::atomic<pid_t> holder{0};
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
    pid_t const self = crash_sys::getpid();
    pid_t expected = 0;
    if (!holder.compare_exchange_strong(expected, self) && expected != self) {
        return;
    }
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
    bool const own_record = holder.load() == crash_sys::getpid();
    for (std::atomic<int>& slot : reserve) {
        int const fd = own_record ? slot.exchange(-1) : slot.load();
        if (fd >= 0 && is_reserve_file(fd)) {
            crash_sys::close(fd);
        }
    }
}

}  // namespace corvelin::crash_descriptor_reserve
