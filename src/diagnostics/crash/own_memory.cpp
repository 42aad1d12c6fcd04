#include "diagnostics/crash/own_memory.h"

#include <atomic>

#include "diagnostics/crash/crash_syscalls.h"

namespace corvelin::own_memory {

namespace {

constexpr std::uint64_t page_size = 4096;
// Pages per call: their vector lives on the caller's stack.
constexpr std::size_t max_pages_per_call = 64;
// Lies in the kernel's half of the address space: never readable.
constexpr std::uint64_t never_readable = ~std::uint64_t{0} - page_size + 1;

// Whether the probe answers as `page_readable` expects, found once.
enum probe_state : int { probe_untried, probe_sound, probe_unsound };
std::atomic<int> probe{probe_untried};

// rt_sigprocmask copies the new signal set in, or answers EFAULT, before it
// looks at how to apply it: given no way it knows, it then answers EINVAL
// and changes nothing. So EINVAL means the eight bytes at `address` can be
// read, and since access is granted page by page, their whole page.
long probe_answer(std::uint64_t address) noexcept {
    constexpr long no_such_way = 0x7FFF;
    return crash_sys::call(SYS_rt_sigprocmask, no_such_way, static_cast<long>(address), 0, sizeof(std::uint64_t));
}

bool probe_is_sound() noexcept {
    int state = probe.load(std::memory_order_relaxed);
    if (state == probe_untried) {
        std::uint64_t const readable = 0;
        bool const sound = probe_answer(reinterpret_cast<std::uint64_t>(&readable)) == -EINVAL &&
                           probe_answer(never_readable) == -EFAULT;
        state = sound ? probe_sound : probe_unsound;
        probe.store(state, std::memory_order_relaxed);
    }
    return state == probe_sound;
}

bool page_readable(std::uint64_t page) noexcept {
    return page != 0 && probe_answer(page) == -EINVAL;
}

// Byte for byte by the processor, outside any sanitizer's view: the memory
// of a crashed process is anybody's.
CORVELIN_UNINSTRUMENTED void copy_raw(void* to, std::uint64_t from, std::size_t size) noexcept {
    auto const* source = reinterpret_cast<void const*>(from);
    __asm__ volatile("rep movsb" : "+D"(to), "+S"(source), "+c"(size) : : "memory");
}

// Through the probe, page by page, up to the first page it refuses.
std::size_t copy_readable(std::uint64_t address, void* out, std::size_t size) noexcept {
    if (!probe_is_sound()) {
        return 0;
    }
    auto* target = static_cast<std::uint8_t*>(out);
    std::size_t copied = 0;
    while (copied < size) {
        std::uint64_t const at = address + copied;
        std::uint64_t const page = at & ~(page_size - 1);
        if (!page_readable(page)) {
            break;
        }
        std::size_t const in_page = page + page_size - at;
        std::size_t const part = in_page < size - copied ? in_page : size - copied;
        copy_raw(target + copied, at, part);
        copied += part;
    }
    return copied;
}

// Any answer but EFAULT (nothing readable at the address) is a refusal of
// the call itself.
bool refused(long answer) noexcept { return answer < 0 && answer != -EFAULT; }

// Through the calling thread, not the process: the process id names the
// main thread, which may have ended (pthread_exit) while the others go on,
// and then has no memory to read through (ESRCH). Every thread shares it.
long read_vectors(iovec const* local, iovec const* remote, std::size_t remote_count = 1) noexcept {
    return crash_sys::process_vm_readv(crash_sys::gettid(), local, remote, 1, remote_count);
}

}  // namespace

std::size_t read(std::uint64_t address, void* out, std::size_t size) noexcept {
    iovec local{out, size};
    iovec remote{reinterpret_cast<void*>(address), size};
    long const answer = read_vectors(&local, &remote);
    if (refused(answer)) {
        return copy_readable(address, out, size);
    }
    return answer > 0 ? static_cast<std::size_t>(answer) : 0;
}

std::size_t read_pages(std::uint64_t address, std::uint8_t* out, std::size_t pages) noexcept {
    iovec remote[max_pages_per_call];
    pages = pages < max_pages_per_call ? pages : max_pages_per_call;
    for (std::size_t i = 0; i < pages; ++i) {
        remote[i] = {reinterpret_cast<void*>(address + i * page_size), page_size};
    }
    iovec local{out, pages * page_size};
    long const answer = read_vectors(&local, remote, pages);
    if (refused(answer)) {
        return copy_readable(address, out, pages * page_size) / page_size;
    }
    return answer > 0 ? static_cast<std::size_t>(answer) / page_size : 0;
}

int unreadable_reason() noexcept {
    std::uint64_t const value = 0;
    std::uint64_t copy = 0;
    iovec local{&copy, sizeof(copy)};
    iovec remote{const_cast<std::uint64_t*>(&value), sizeof(value)};
    long const answer = read_vectors(&local, &remote);
    return refused(answer) && !probe_is_sound() ? static_cast<int>(-answer) : 0;
}

}  // namespace corvelin::own_memory
