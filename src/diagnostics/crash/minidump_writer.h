#pragma once

#include <elf.h>
#include <sys/types.h>
#include <sys/user.h>
#include <ucontext.h>

#include <cstddef>
#include <cstdint>

#include "diagnostics/crash/minidump_format.h"

// Writes a minidump of its own process, which has crashed, through raw
// system calls into memory reserved in advance: it runs in a signal handler.
namespace corvelin::minidump {

// Parts of the process that must never leave it: the command line and the
// environment carry passwords and keys. Any captured byte inside is zeroed.
struct secret_range {
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
};

// Where the kernel put the command line and the environment, found when the
// crash handler is installed: at a crash, /proc may be missing or the
// descriptor table full. Empty when it cannot be found.
secret_range arguments_and_environment() noexcept;

// What the crashing thread knows of its crash.
struct crash_facts {
    pid_t process_id;
    pid_t thread_id;
    std::uint32_t signal;
    std::uint32_t signal_code;
    std::uint64_t fault_address;
    amd64_context context;
    secret_range arguments_and_environment;
};

// What a dump written whole still lacks, each by the error number that kept
// it out; 0 where nothing is missing.
struct omissions {
    // The module list and the memory map: the process's map could not be read.
    int memory_map_error;
    // The stacks, the bytes around the crashing instruction and the module
    // list (a module is known by its ELF header): the process's memory could
    // not be read.
    int memory_error;
    // The thread whose files under /proc/<pid>/task/ stood in for the
    // process's own (maps, auxv, status), which answer nothing once the main
    // thread has ended; 0 when the process's own were read.
    pid_t files_thread;
};

struct thread_state {
    pid_t thread_id;
    amd64_context context;
};

// Memory the writer works in, reserved before any crash.
struct workspace {
    static constexpr std::size_t max_threads = 1024;
    static constexpr std::size_t max_modules = 2048;
    static constexpr std::size_t path_pool_size = 512 * 1024;
    static constexpr std::size_t max_memory_blocks = 1100;
    static constexpr std::size_t stack_capture_size = 32 * 1024;
    static constexpr std::size_t io_buffer_size = 64 * 1024;
    static constexpr std::size_t max_build_id_size = 40;
    static constexpr std::size_t max_program_headers = 128;
    // The file is written in pieces of up to this much.
    static constexpr std::size_t output_buffer_size = 1024 * 1024;

    struct module_info {
        std::uint64_t base;
        std::uint64_t end;
        std::uint32_t path_offset;
        std::uint32_t path_size;
        std::uint32_t build_id_size;
        std::uint8_t build_id[max_build_id_size];
    };

    module_info modules[max_modules];
    std::size_t module_count;
    char path_pool[path_pool_size];
    std::size_t path_pool_used;
    memory_descriptor memory_blocks[max_memory_blocks];
    std::size_t memory_block_count;
    alignas(16) std::uint8_t stack_buffer[stack_capture_size];
    alignas(16) std::uint8_t io_buffer[io_buffer_size];
    char16_t utf16_buffer[4096 + 2];
    thread_entry thread_entries[max_threads];
    module_entry module_entries[max_modules];
    Elf64_Phdr program_headers[max_program_headers];
    alignas(16) std::uint8_t output_buffer[output_buffer_size];
    // Of the last dump written.
    omissions omitted;
};

// Registers of the crashing thread from its signal context; the
// floating-point area is read as memory that may not be there, so a context
// whose pointer leads nowhere costs only that area.
void context_from_signal(ucontext_t const& signal_context, amd64_context& out) noexcept;

// Registers of a thread stopped under ptrace.
void context_from_ptrace(user_regs_struct const& registers, user_fpregs_struct const& fp_registers,
                         amd64_context& out) noexcept;

// Writes the whole dump into `fd` (an empty file) for the process and
// threads given, at most `workspace::max_threads`; the crashing thread must
// be among them. A stream that cannot be read is left out and the dump stays
// readable, and `space.omitted` says why. 0 when the dump is whole in the
// file; else the error number of the first write the file refused (EFBIG past
// a size limit, ENOSPC on a full disk): the dump is cut.
int write(int fd, crash_facts const& facts, thread_state const* threads, std::size_t thread_count,
          workspace& space) noexcept;

}  // namespace corvelin::minidump
