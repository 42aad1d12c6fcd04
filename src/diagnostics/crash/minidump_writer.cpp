#include "diagnostics/crash/minidump_writer.h"

#include <cpuid.h>
#include <elf.h>
#include <sys/auxv.h>
#include <sys/utsname.h>

#include <cerrno>

#include "diagnostics/crash/crash_syscalls.h"
#include "diagnostics/crash/crash_text.h"
#include "diagnostics/crash/own_memory.h"
#include "diagnostics/crash/thread_record.h"
#include "foundation/crash_secrets.h"

namespace corvelin::minidump {

namespace {

using crash_text_utils::copy_bytes;
using crash_text_utils::zero_bytes;

constexpr std::uint64_t page_size = 4096;
// The x86-64 ABI lets a function use this much below its stack pointer.
constexpr std::uint64_t red_zone = 128;
constexpr std::uint64_t bytes_around_instruction = 256;
// The kernel takes at most 6 MiB of command line and environment together.
constexpr std::uint64_t max_arguments_and_environment = 6 * 1024 * 1024;

std::uint64_t page_floor(std::uint64_t address) { return address & ~(page_size - 1); }

// Memory of the dumped process, this very one: the number of bytes read, 0
// when the range is not mapped (or not readable) rather than a fault.
template <class T>
bool read_object(std::uint64_t address, T& out) noexcept {
    return own_memory::read(address, &out, sizeof(T)) == sizeof(T);
}

// The file grows at its end; every object starts 8-byte aligned. Writes past
// what the file holds so far gather in a reserved buffer and reach the file
// in large pieces; any other write goes straight, after what the buffer
// holds, so nothing buffered ever lands on top of it.
class dump_file {
public:
    dump_file(int fd, std::uint8_t* buffer, std::size_t capacity) noexcept
        : fd_(fd), buffer_(buffer), capacity_(capacity) {}

    // Room for `size` bytes at the end; 0 (the header's place) when the
    // file would outgrow what a 32-bit offset reaches.
    std::uint32_t reserve(std::uint64_t size) noexcept {
        std::uint64_t const at = (end_ + 7) & ~std::uint64_t{7};
        if (at + size > 0xFFFFFFFFull) {
            return 0;
        }
        end_ = at + size;
        return static_cast<std::uint32_t>(at);
    }
    void grow_to(std::uint64_t end) noexcept { end_ = end; }
    bool write_at(std::uint64_t offset, void const* data, std::size_t size) noexcept {
        if (buffered_ != 0 && offset >= buffer_start_ && offset - buffer_start_ + size <= capacity_) {
            gather(offset, data, size);
            return true;
        }
        bool const flushed = flush();
        if (offset >= file_end_ && size <= capacity_) {
            buffer_start_ = offset;
            gather(offset, data, size);
            return flushed;
        }
        bool const written = write_out(data, size, offset);
        file_end_ = offset + size > file_end_ ? offset + size : file_end_;
        return flushed && written;
    }
    // The error number of the first write the file refused; 0 while none did.
    int error() const noexcept { return error_; }
    template <class T>
    bool write_object(std::uint64_t offset, T const& object) noexcept {
        return write_at(offset, &object, sizeof(T));
    }
    // Writes out what the buffer holds.
    bool flush() noexcept {
        if (buffered_ == 0) {
            return true;
        }
        bool const written = write_out(buffer_, buffered_, buffer_start_);
        file_end_ = buffer_start_ + buffered_ > file_end_ ? buffer_start_ + buffered_ : file_end_;
        buffered_ = 0;
        return written;
    }

private:
    // Keeps the first error the file gives as the reason the dump failed.
    bool write_out(void const* data, std::size_t size, std::uint64_t offset) noexcept {
        int const refused = crash_sys::pwrite_all(fd_, data, size, offset);
        if (refused != 0 && error_ == 0) {
            error_ = -refused;
        }
        return refused == 0;
    }

    // Bytes between what was gathered and `offset` belong to objects not
    // written yet; the file would hold zeros there too.
    void gather(std::uint64_t offset, void const* data, std::size_t size) noexcept {
        std::size_t const at = offset - buffer_start_;
        if (at > buffered_) {
            zero_bytes(buffer_ + buffered_, at - buffered_);
        }
        copy_bytes(buffer_ + at, data, size);
        buffered_ = at + size > buffered_ ? at + size : buffered_;
    }

    int fd_;
    std::uint8_t* buffer_;
    std::size_t capacity_;
    std::uint64_t end_ = 0;
    // The buffer holds the file's bytes from `buffer_start_` on; the file
    // holds nothing yet from `file_end_` on.
    std::uint64_t buffer_start_ = 0;
    std::size_t buffered_ = 0;
    std::uint64_t file_end_ = 0;
    int error_ = 0;
};

enum stream_slot : std::uint32_t {
    slot_threads,
    slot_exception,
    slot_modules,
    slot_memory,
    slot_system,
    slot_misc,
    slot_maps,
    slot_cpu_info,
    slot_status,
    slot_release,
    slot_auxv,
    slot_memory_info,
    slot_count,
};

constexpr std::uint32_t directory_rva = sizeof(header);

class dump_writer {
public:
    dump_writer(int fd, crash_facts const& facts, workspace& space) noexcept
        : file_(fd, space.output_buffer, workspace::output_buffer_size), facts_(facts), space_(space) {}

    int write(thread_state const* threads, std::size_t thread_count) noexcept {
        space_.memory_block_count = 0;
        space_.module_count = 0;
        space_.path_pool_used = 0;
        if (!write_header() || !file_.flush()) {
            return failure();
        }
        files_thread_ = main_thread_ended() ? facts_.thread_id : 0;
        space_.omitted = {0, own_memory::unreadable_reason(), files_thread_};
        if (!write_threads(threads, thread_count)) {
            file_.flush();
            return failure();
        }
        write_exception();
        write_modules();
        capture_around_instruction();
        write_memory_list();
        write_system_info();
        write_misc_info();
        write_file_stream(slot_maps, linux_maps_stream, "maps");
        write_file_stream(slot_cpu_info, linux_cpu_info_stream, nullptr, "/proc/cpuinfo");
        write_file_stream(slot_status, linux_proc_status_stream, "status");
        if (!write_file_stream(slot_release, linux_release_stream, nullptr, "/etc/lsb-release")) {
            write_file_stream(slot_release, linux_release_stream, nullptr, "/etc/os-release");
        }
        write_file_stream(slot_auxv, linux_auxv_stream, "auxv");
        write_memory_info();
        file_.flush();
        // A stream cut short by the file is a dump cut short.
        return file_.error();
    }

private:
    // Only a file past what 32-bit offsets reach fails without an error of
    // its own.
    int failure() const noexcept { return file_.error() != 0 ? file_.error() : EFBIG; }

    bool write_header() noexcept {
        header head{};
        head.signature = signature;
        head.version = version;
        head.stream_count = slot_count;
        head.directory_rva = directory_rva;
        head.time_date_stamp = static_cast<std::uint32_t>(crash_sys::realtime_seconds());
        directory_entry empty_directory[slot_count] = {};
        file_.reserve(sizeof(header) + sizeof(empty_directory));
        return file_.write_object(0, head) && file_.write_at(directory_rva, empty_directory, sizeof(empty_directory));
    }

    // A stream counts once its directory entry is written; until then its
    // entry stays zero and readers skip it. Its bytes reach the file first,
    // so a dump cut short anywhere still reads.
    bool complete(stream_slot slot, stream_type type, std::uint32_t size, std::uint32_t rva) noexcept {
        directory_entry const entry{type, {size, rva}};
        return file_.flush() && file_.write_object(directory_rva + slot * sizeof(directory_entry), entry);
    }

    // The main thread that has ended while the others go on is a zombie
    // until the process ends: the process's files under /proc, which are its
    // files, answer nothing (an empty map, no auxiliary vector) or tell of
    // it alone (its status).
    bool main_thread_ended() const noexcept {
        return facts_.thread_id != facts_.process_id &&
               thread_record::state_of(facts_.process_id, facts_.process_id) == thread_record::state::ended;
    }

    // A file of the process under /proc: its own, or, once its main thread
    // has ended, the crashing thread's, which is alive and shares its memory.
    void proc_path(crash_text_utils::path_text& out, char const* name) const noexcept {
        out.clear();
        out.append("/proc/").append_number(facts_.process_id).append("/");
        if (files_thread_ != 0) {
            out.append("task/").append_number(files_thread_).append("/");
        }
        out.append(name);
    }

    // Every captured block goes through here, whole, before it is written.
    void redact(std::uint8_t* bytes, std::uint64_t start, std::size_t size) noexcept {
        secret_range const& secrets = facts_.arguments_and_environment;
        std::uint64_t const begin = secrets.begin > start ? secrets.begin : start;
        std::uint64_t const end = secrets.end < start + size ? secrets.end : start + size;
        if (begin < end) {
            zero_bytes(bytes + (begin - start), end - begin);
        }
        crash_secrets::blank(bytes, size, own_memory::read, neighbours_of(bytes, start, size));
    }

    // The memory on either side of a block, so that a secret the block's
    // edge cuts is blanked on this side too; read only where the edge byte
    // may belong to a secret, as each read is a system call. Each read
    // stays on one page: it gets all its bytes or none.
    secret_windows::neighbours neighbours_of(std::uint8_t const* bytes, std::uint64_t start,
                                             std::size_t size) noexcept {
        constexpr std::uint64_t reach = secret_windows::run_size - 1;
        secret_windows::neighbours around;
        if (size == 0) {
            return around;
        }
        std::uint64_t from = start - reach;
        if (start % page_size != 0 && start - page_floor(start) < reach) {
            from = page_floor(start);
        }
        if (start >= reach && crash_secrets::may_hold(bytes[0], own_memory::read) &&
            own_memory::read(from, before_, start - from) == start - from) {
            around.before = before_;
            around.before_size = start - from;
        }
        std::uint64_t const end = start + size;
        std::uint64_t const next_page = page_floor(end) + page_size;
        std::uint64_t const to = end % page_size != 0 && next_page - end < reach ? next_page : end + reach;
        if (crash_secrets::may_hold(bytes[size - 1], own_memory::read) &&
            own_memory::read(end, after_, to - end) == to - end) {
            around.after = after_;
            around.after_size = to - end;
        }
        return around;
    }

    void remember_block(memory_descriptor const& block) noexcept {
        if (block.memory.data_size != 0 && space_.memory_block_count < workspace::max_memory_blocks) {
            space_.memory_blocks[space_.memory_block_count++] = block;
        }
    }

    // From the page below the stack pointer (and its red zone) upward, up
    // to the end of the stack's mapping. Unreadable pages below the first
    // readable one (the guard page of an overflowed stack) come out as
    // zeros, so the stack pointer still lies inside the block.
    memory_descriptor capture_stack(std::uint64_t stack_pointer) noexcept {
        std::uint64_t const start = page_floor(stack_pointer > red_zone ? stack_pointer - red_zone : 0);
        memory_descriptor block{start, {0, 0}};
        constexpr std::size_t pages = workspace::stack_capture_size / page_size;
        std::size_t first_readable = 0;
        std::size_t readable = 0;
        for (; first_readable < pages; ++first_readable) {
            std::uint8_t* const target = space_.stack_buffer + first_readable * page_size;
            readable = own_memory::read_pages(start + first_readable * page_size, target, pages - first_readable);
            if (readable != 0) {
                break;
            }
            zero_bytes(target, page_size);
        }
        if (readable == 0) {
            return block;
        }
        std::size_t const captured = (first_readable + readable) * page_size;
        std::uint32_t const rva = write_memory_block(start, space_.stack_buffer, captured);
        if (rva != 0) {
            block.memory = {static_cast<std::uint32_t>(captured), rva};
        }
        return block;
    }

    // Where every captured block of the process's memory goes into the
    // file: what must never leave the process is blanked on the way. The
    // offset of its bytes, 0 when they could not be placed.
    std::uint32_t write_memory_block(std::uint64_t start, std::uint8_t* bytes, std::size_t size) noexcept {
        redact(bytes, start, size);
        std::uint32_t const rva = file_.reserve(size);
        return rva != 0 && file_.write_at(rva, bytes, size) ? rva : 0;
    }

    bool write_threads(thread_state const* threads, std::size_t thread_count) noexcept {
        thread_count = thread_count < workspace::max_threads ? thread_count : workspace::max_threads;
        std::uint32_t const list_rva = file_.reserve(4 + thread_count * sizeof(thread_entry));
        if (list_rva == 0) {
            return false;
        }
        for (std::size_t i = 0; i < thread_count; ++i) {
            thread_state const& thread = threads[i];
            thread_entry& entry = space_.thread_entries[i];
            zero_bytes(&entry, sizeof(entry));
            entry.thread_id = static_cast<std::uint32_t>(thread.thread_id);
            // Its registers may hold the bytes a string copy just moved, a
            // secret's run going on from one register into the next.
            amd64_context context = thread.context;
            crash_secrets::blank(reinterpret_cast<std::uint8_t*>(&context), sizeof(context), own_memory::read);
            std::uint32_t const context_rva = file_.reserve(sizeof(amd64_context));
            if (context_rva == 0 || !file_.write_object(context_rva, context)) {
                return false;
            }
            entry.context = {sizeof(amd64_context), context_rva};
            if (thread.thread_id == facts_.thread_id) {
                crashed_context_ = entry.context;
            }
            entry.stack = capture_stack(thread.context.rsp);
            remember_block(entry.stack);
        }
        auto const count = static_cast<std::uint32_t>(thread_count);
        std::uint32_t const size = static_cast<std::uint32_t>(4 + thread_count * sizeof(thread_entry));
        return file_.write_object(list_rva, count) &&
               file_.write_at(list_rva + 4, space_.thread_entries, thread_count * sizeof(thread_entry)) &&
               complete(slot_threads, thread_list_stream, size, list_rva);
    }

    void write_exception() noexcept {
        exception_record record{};
        record.thread_id = static_cast<std::uint32_t>(facts_.thread_id);
        record.code = facts_.signal;
        record.flags = facts_.signal_code;
        record.address = facts_.fault_address;
        record.thread_context = crashed_context_;
        std::uint32_t const rva = file_.reserve(sizeof(record));
        if (rva != 0 && file_.write_object(rva, record)) {
            complete(slot_exception, exception_stream, sizeof(record), rva);
        }
    }

    void capture_around_instruction() noexcept {
        std::uint64_t const rip = facts_.context.rip;
        std::uint64_t begin = rip > bytes_around_instruction / 2 ? rip - bytes_around_instruction / 2 : 0;
        std::uint64_t end = rip + bytes_around_instruction / 2;
        if (own_memory::read(begin, space_.stack_buffer, end - begin) != end - begin) {
            // Only the part on the instruction's own page.
            begin = begin > page_floor(rip) ? begin : page_floor(rip);
            end = end < page_floor(rip) + page_size ? end : page_floor(rip) + page_size;
            if (own_memory::read(begin, space_.stack_buffer, end - begin) != end - begin) {
                return;
            }
        }
        std::size_t const size = end - begin;
        std::uint32_t const rva = write_memory_block(begin, space_.stack_buffer, size);
        if (rva != 0) {
            remember_block({begin, {static_cast<std::uint32_t>(size), rva}});
        }
    }

    void write_memory_list() noexcept {
        auto const count = static_cast<std::uint32_t>(space_.memory_block_count);
        std::uint32_t const size = 4 + count * sizeof(memory_descriptor);
        std::uint32_t const rva = file_.reserve(size);
        if (rva != 0 && file_.write_object(rva, count) &&
            file_.write_at(rva + 4, space_.memory_blocks, count * sizeof(memory_descriptor))) {
            complete(slot_memory, memory_list_stream, size, rva);
        }
    }

    // A string record: its length in bytes, the UTF-16 text, a terminator.
    std::uint32_t write_string(char const* utf8, std::size_t size) noexcept {
        constexpr std::size_t capacity = sizeof(space_.utf16_buffer) / sizeof(char16_t) - 2;
        std::size_t units = 0;
        std::size_t i = 0;
        auto const byte = [&](std::size_t at) { return static_cast<std::uint8_t>(utf8[at]); };
        while (i < size && units + 2 <= capacity) {
            std::uint32_t code = byte(i);
            std::size_t length = code < 0x80 ? 1 : (code >> 5) == 0x6 ? 2 : (code >> 4) == 0xE ? 3 : (code >> 3) == 0x1E ? 4 : 0;
            bool valid = length != 0 && i + length <= size;
            if (valid && length > 1) {
                code &= 0x7Fu >> length;
                for (std::size_t k = 1; k < length; ++k) {
                    valid = valid && (byte(i + k) & 0xC0) == 0x80;
                    code = (code << 6) | (byte(i + k) & 0x3F);
                }
            }
            if (!valid) {
                code = 0xFFFD;
                length = 1;
            }
            if (code >= 0x10000) {
                code -= 0x10000;
                space_.utf16_buffer[units++] = static_cast<char16_t>(0xD800 + (code >> 10));
                space_.utf16_buffer[units++] = static_cast<char16_t>(0xDC00 + (code & 0x3FF));
            } else {
                space_.utf16_buffer[units++] = static_cast<char16_t>(code);
            }
            i += length;
        }
        space_.utf16_buffer[units] = 0;
        auto const byte_length = static_cast<std::uint32_t>(units * sizeof(char16_t));
        std::uint32_t const rva = file_.reserve(4 + byte_length + sizeof(char16_t));
        if (rva == 0 || !file_.write_object(rva, byte_length) ||
            !file_.write_at(rva + 4, space_.utf16_buffer, byte_length + sizeof(char16_t))) {
            return 0;
        }
        return rva;
    }

    static bool parse_hex(char const*& cursor, std::uint64_t& value) noexcept {
        value = 0;
        bool any = false;
        for (;; ++cursor) {
            char const c = *cursor;
            std::uint64_t digit;
            if (c >= '0' && c <= '9') {
                digit = static_cast<std::uint64_t>(c - '0');
            } else if (c >= 'a' && c <= 'f') {
                digit = static_cast<std::uint64_t>(c - 'a' + 10);
            } else {
                return any;
            }
            value = value * 16 + digit;
            any = true;
        }
    }

    static char const* skip_field(char const* cursor) noexcept {
        while (*cursor != '\0' && *cursor != ' ') {
            ++cursor;
        }
        while (*cursor == ' ') {
            ++cursor;
        }
        return cursor;
    }

    struct mapping {
        std::uint64_t start;
        std::uint64_t end;
        std::uint64_t offset;
        char permissions[4];
        char const* path;  // the empty text for an anonymous mapping
    };

    // One line of the maps file: "start-end perms offset dev inode   path".
    static bool parse_mapping(char const* line, mapping& out) noexcept {
        char const* cursor = line;
        if (!parse_hex(cursor, out.start) || *cursor++ != '-' || !parse_hex(cursor, out.end)) {
            return false;
        }
        cursor = skip_field(cursor);
        for (char& permission : out.permissions) {
            permission = *cursor != '\0' ? *cursor++ : '-';
        }
        cursor = skip_field(cursor);
        if (!parse_hex(cursor, out.offset)) {
            return false;
        }
        out.path = skip_field(skip_field(skip_field(cursor)));  // past device and inode
        return true;
    }

    void take_module_mapping(mapping const& region) noexcept {
        if (*region.path != '/') {
            return;
        }
        std::size_t const path_size = crash_text_utils::length(region.path);
        if (space_.module_count > 0) {
            workspace::module_info& last = space_.modules[space_.module_count - 1];
            if (last.path_size == path_size && region.start >= last.end &&
                crash_text_utils::equal(space_.path_pool + last.path_offset, region.path)) {
                last.end = region.end;
                return;
            }
        }
        if (region.offset != 0 || space_.module_count == workspace::max_modules ||
            space_.path_pool_used + path_size + 1 > workspace::path_pool_size) {
            return;
        }
        workspace::module_info& module = space_.modules[space_.module_count++];
        module.base = region.start;
        module.end = region.end;
        module.path_offset = static_cast<std::uint32_t>(space_.path_pool_used);
        module.path_size = static_cast<std::uint32_t>(path_size);
        module.build_id_size = 0;
        copy_bytes(space_.path_pool + space_.path_pool_used, region.path, path_size + 1);
        space_.path_pool_used += path_size + 1;
    }

    // Calls `visit` with every mapping of the process, in address order; 0,
    // or the error number that kept the map from being read.
    template <class Visit>
    int for_each_mapping(Visit&& visit) noexcept {
        crash_text_utils::path_text path;
        proc_path(path, "maps");
        int const fd = crash_sys::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            return -fd;
        }
        char line[crash_text_utils::path_capacity + 256];
        std::size_t line_size = 0;
        bool line_too_long = false;
        for (;;) {
            long const got = crash_sys::read(fd, space_.io_buffer, workspace::io_buffer_size);
            if (got == -EINTR) {
                continue;
            }
            if (got <= 0) {
                break;
            }
            for (long i = 0; i < got; ++i) {
                char const c = static_cast<char>(space_.io_buffer[i]);
                if (c != '\n') {
                    if (line_size + 1 < sizeof(line)) {
                        line[line_size++] = c;
                    } else {
                        line_too_long = true;
                    }
                    continue;
                }
                line[line_size] = '\0';
                mapping region{};
                if (!line_too_long && parse_mapping(line, region)) {
                    visit(region);
                }
                line_size = 0;
                line_too_long = false;
            }
        }
        crash_sys::close(fd);
        return 0;
    }

    static std::uint32_t protection_of(mapping const& region) noexcept {
        bool const read = region.permissions[0] == 'r';
        bool const write = region.permissions[1] == 'w';
        bool const execute = region.permissions[2] == 'x';
        if (execute) {
            return write ? page_execute_read_write : read ? page_execute_read : page_execute;
        }
        return write ? page_read_write : read ? page_read_only : page_no_access;
    }

    // The whole address space, mapping by mapping, so readers can tell an
    // unmapped address from one that was not captured.
    void write_memory_info() noexcept {
        std::uint32_t const rva = file_.reserve(sizeof(memory_info_list_header));
        if (rva == 0) {
            return;
        }
        std::uint64_t count = 0;
        bool ok = true;
        for_each_mapping([&](mapping const& region) {
            memory_info entry{};
            entry.base_address = region.start;
            entry.allocation_base = region.start;
            entry.protection = protection_of(region);
            entry.allocation_protection = entry.protection;
            entry.region_size = region.end - region.start;
            entry.state = memory_committed;
            entry.type = *region.path == '/' ? memory_mapped : memory_private;
            std::uint32_t const at = file_.reserve(sizeof(entry));
            ok = ok && at != 0 && file_.write_object(at, entry);
            ++count;
        });
        memory_info_list_header const head{sizeof(memory_info_list_header), sizeof(memory_info), count};
        if (ok && file_.write_object(rva, head)) {
            complete(slot_memory_info, memory_info_list_stream,
                     static_cast<std::uint32_t>(sizeof(head) + count * sizeof(memory_info)), rva);
        }
    }

    // The GNU build id from the module's program headers, as the symbol
    // files name the module by it; the headers come in one read.
    void read_build_id(workspace::module_info& module, Elf64_Ehdr const& elf) noexcept {
        module.build_id_size = 0;
        if (elf.e_ident[EI_CLASS] != ELFCLASS64 || elf.e_phentsize != sizeof(Elf64_Phdr) ||
            elf.e_phnum > workspace::max_program_headers) {
            return;
        }
        Elf64_Phdr const* const headers = space_.program_headers;
        std::size_t const header_count =
            own_memory::read(module.base + elf.e_phoff, space_.program_headers, elf.e_phnum * sizeof(Elf64_Phdr)) /
            sizeof(Elf64_Phdr);
        std::uint64_t lowest_load = ~std::uint64_t{0};
        for (std::size_t i = 0; i < header_count; ++i) {
            if (headers[i].p_type == PT_LOAD && page_floor(headers[i].p_vaddr) < lowest_load) {
                lowest_load = page_floor(headers[i].p_vaddr);
            }
        }
        if (lowest_load == ~std::uint64_t{0}) {
            return;
        }
        std::uint64_t const load_bias = module.base - lowest_load;
        for (std::size_t i = 0; i < header_count; ++i) {
            Elf64_Phdr const& header = headers[i];
            if (header.p_type != PT_NOTE) {
                continue;
            }
            std::size_t const size = header.p_filesz < workspace::io_buffer_size ? header.p_filesz : workspace::io_buffer_size;
            if (own_memory::read(load_bias + header.p_vaddr, space_.io_buffer, size) != size) {
                continue;
            }
            std::size_t at = 0;
            while (at + sizeof(Elf64_Nhdr) <= size) {
                Elf64_Nhdr note{};
                copy_bytes(&note, space_.io_buffer + at, sizeof(note));
                std::size_t const name_at = at + sizeof(note);
                std::size_t const desc_at = name_at + ((note.n_namesz + 3) & ~3u);
                std::size_t const next = desc_at + ((note.n_descsz + 3) & ~3u);
                if (next > size) {
                    break;
                }
                if (note.n_type == NT_GNU_BUILD_ID && note.n_namesz == 4 &&
                    crash_text_utils::equal(reinterpret_cast<char const*>(space_.io_buffer + name_at), "GNU") &&
                    note.n_descsz > 0 && note.n_descsz <= workspace::max_build_id_size) {
                    copy_bytes(module.build_id, space_.io_buffer + desc_at, note.n_descsz);
                    module.build_id_size = note.n_descsz;
                    return;
                }
                at = next;
            }
        }
    }

    // The auxiliary vector's program-header address lies in the main
    // executable, which readers expect as the first module.
    std::uint64_t main_program_headers() noexcept {
        crash_text_utils::path_text path;
        proc_path(path, "auxv");
        int const fd = crash_sys::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            return 0;
        }
        long const size = crash_sys::read(fd, space_.io_buffer, workspace::io_buffer_size);
        crash_sys::close(fd);
        for (long at = 0; at + 16 <= size; at += 16) {
            std::uint64_t pair[2];
            copy_bytes(pair, space_.io_buffer + at, sizeof(pair));
            if (pair[0] == AT_PHDR) {
                return pair[1];
            }
        }
        return 0;
    }

    void put_main_module_first() noexcept {
        std::uint64_t const headers = main_program_headers();
        for (std::size_t i = 0; i < space_.module_count; ++i) {
            workspace::module_info const main = space_.modules[i];
            if (headers >= main.base && headers < main.end) {
                for (std::size_t k = i; k > 0; --k) {
                    space_.modules[k] = space_.modules[k - 1];
                }
                space_.modules[0] = main;
                return;
            }
        }
    }

    // Files mapped as data (fonts, shared memory, archives) are not modules;
    // those that are get their build ids.
    void keep_elf_modules() noexcept {
        std::size_t kept = 0;
        for (std::size_t i = 0; i < space_.module_count; ++i) {
            Elf64_Ehdr elf;
            if (read_object(space_.modules[i].base, elf) && elf.e_ident[EI_MAG0] == ELFMAG0 &&
                elf.e_ident[EI_MAG1] == ELFMAG1 && elf.e_ident[EI_MAG2] == ELFMAG2 && elf.e_ident[EI_MAG3] == ELFMAG3) {
                space_.modules[kept] = space_.modules[i];
                read_build_id(space_.modules[kept], elf);
                ++kept;
            }
        }
        space_.module_count = kept;
    }

    void write_modules() noexcept {
        space_.omitted.memory_map_error =
            for_each_mapping([this](mapping const& region) { take_module_mapping(region); });
        keep_elf_modules();
        put_main_module_first();
        auto const count = static_cast<std::uint32_t>(space_.module_count);
        std::uint32_t const size = 4 + count * sizeof(module_entry);
        std::uint32_t const list_rva = file_.reserve(size);
        if (list_rva == 0) {
            return;
        }
        for (std::uint32_t i = 0; i < count; ++i) {
            workspace::module_info const& module = space_.modules[i];
            module_entry& entry = space_.module_entries[i];
            zero_bytes(&entry, sizeof(entry));
            entry.base = module.base;
            std::uint64_t const span = module.end - module.base;
            entry.size = span > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<std::uint32_t>(span);
            entry.name_rva = write_string(space_.path_pool + module.path_offset, module.path_size);
            if (module.build_id_size != 0) {
                std::uint32_t const record_size = 4 + module.build_id_size;
                std::uint32_t const record_rva = file_.reserve(record_size);
                if (record_rva != 0 && file_.write_object(record_rva, elf_build_id_signature) &&
                    file_.write_at(record_rva + 4, module.build_id, module.build_id_size)) {
                    entry.codeview_record = {record_size, record_rva};
                }
            }
        }
        if (file_.write_object(list_rva, count) &&
            file_.write_at(list_rva + 4, space_.module_entries, count * sizeof(module_entry))) {
            complete(slot_modules, module_list_stream, size, list_rva);
        }
    }

    static std::uint32_t leading_number(char const*& cursor) noexcept {
        std::uint32_t value = 0;
        while (*cursor >= '0' && *cursor <= '9') {
            value = value * 10 + static_cast<std::uint32_t>(*cursor++ - '0');
        }
        return value;
    }

    void write_system_info() noexcept {
        system_info info{};
        info.processor_architecture = architecture_amd64;
        info.platform_id = platform_linux;
        unsigned eax = 0;
        unsigned ebx = 0;
        unsigned ecx = 0;
        unsigned edx = 0;
        if (__get_cpuid(0, &eax, &ebx, &ecx, &edx) != 0) {
            info.cpu.vendor_id[0] = ebx;
            info.cpu.vendor_id[1] = edx;
            info.cpu.vendor_id[2] = ecx;
        }
        if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) != 0) {
            unsigned family = (eax >> 8) & 0xF;
            unsigned model = (eax >> 4) & 0xF;
            if (family == 0xF) {
                family += (eax >> 20) & 0xFF;
            }
            if (family >= 6) {
                model |= ((eax >> 16) & 0xF) << 4;
            }
            info.processor_level = static_cast<std::uint16_t>(family);
            info.processor_revision = static_cast<std::uint16_t>((model << 8) | (eax & 0xF));
            info.cpu.version_information = eax;
            info.cpu.feature_information = edx;
        }
        if (__get_cpuid(0x80000001, &eax, &ebx, &ecx, &edx) != 0) {
            info.cpu.amd_extended_features = edx;
        }
        std::uint64_t mask[16] = {};
        long const mask_size = crash_sys::call(SYS_sched_getaffinity, 0, sizeof(mask), crash_sys::arg(mask));
        unsigned processors = 0;
        for (long i = 0; i * 8 < mask_size; ++i) {
            processors += static_cast<unsigned>(__builtin_popcountll(mask[i]));
        }
        info.processor_count = static_cast<std::uint8_t>(processors > 255 ? 255 : processors);

        struct utsname names {};
        if (crash_sys::call(SYS_uname, crash_sys::arg(&names)) == 0) {
            char const* release = names.release;
            info.major_version = leading_number(release);
            if (*release == '.') {
                ++release;
                info.minor_version = leading_number(release);
            }
            if (*release == '.') {
                ++release;
                info.build_number = leading_number(release);
            }
            crash_text_utils::fixed_text<sizeof(names.release) + sizeof(names.version) + sizeof(names.machine) + 16> text;
            text.append("Linux ").append(names.release).append(" ").append(names.version).append(" ").append(names.machine);
            info.csd_version_rva = write_string(text.c_str(), text.size());
        }
        std::uint32_t const rva = file_.reserve(sizeof(info));
        if (rva != 0 && file_.write_object(rva, info)) {
            complete(slot_system, system_info_stream, sizeof(info), rva);
        }
    }

    void write_misc_info() noexcept {
        misc_info info{};
        info.size_of_info = sizeof(info);
        info.flags1 = misc_info_has_process_id;
        info.process_id = static_cast<std::uint32_t>(facts_.process_id);
        std::uint32_t const rva = file_.reserve(sizeof(info));
        if (rva != 0 && file_.write_object(rva, info)) {
            complete(slot_misc, misc_info_stream, sizeof(info), rva);
        }
    }

    // A file's raw bytes as one stream; `proc_name` names a file of the
    // dumped process under /proc, else `path` is used as it stands.
    bool write_file_stream(stream_slot slot, stream_type type, char const* proc_name, char const* path = nullptr) noexcept {
        crash_text_utils::path_text full_path;
        if (proc_name != nullptr) {
            proc_path(full_path, proc_name);
        } else {
            full_path.append(path);
        }
        int const fd = crash_sys::open(full_path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            return false;
        }
        std::uint32_t const rva = file_.reserve(0);
        std::uint64_t size = 0;
        bool ok = rva != 0;
        while (ok) {
            long const got = crash_sys::read(fd, space_.io_buffer, workspace::io_buffer_size);
            if (got == -EINTR) {
                continue;
            }
            if (got <= 0) {
                ok = got == 0;
                break;
            }
            if (rva + size + static_cast<std::uint64_t>(got) > 0xFFFFFFFFull ||
                !file_.write_at(rva + size, space_.io_buffer, static_cast<std::size_t>(got))) {
                ok = false;
                break;
            }
            size += static_cast<std::uint64_t>(got);
        }
        crash_sys::close(fd);
        file_.grow_to(rva + size);
        if (ok) {
            complete(slot, type, static_cast<std::uint32_t>(size), rva);
        }
        return ok;
    }

    dump_file file_;
    crash_facts const& facts_;
    workspace& space_;
    std::uint8_t before_[secret_windows::run_size];
    std::uint8_t after_[secret_windows::run_size];
    location crashed_context_{};
    // The thread whose files under /proc stand in for the process's own; 0
    // while those answer.
    pid_t files_thread_ = 0;
};

}  // namespace

secret_range arguments_and_environment() noexcept {
    // From the kernel's own record: arg_start, arg_end, env_start and
    // env_end are its fields 48 to 51.
    char text[4096];
    int const fd = crash_sys::open("/proc/self/stat", O_RDONLY | O_CLOEXEC);
    long const size = fd >= 0 ? crash_sys::read(fd, text, sizeof(text)) : 0;
    if (fd >= 0) {
        crash_sys::close(fd);
    }
    if (size > 0) {
        // The fields after the command name, which may hold anything, start
        // after its last closing parenthesis; the first of them is field 3.
        long position = size - 1;
        while (position > 0 && text[position] != ')') {
            --position;
        }
        std::uint64_t fields[4] = {};
        int field = 2;
        for (long i = position + 1; i < size; ++i) {
            if (text[i] == ' ') {
                ++field;
                continue;
            }
            if (field >= 48 && field <= 51 && text[i] >= '0' && text[i] <= '9') {
                fields[field - 48] = fields[field - 48] * 10 + static_cast<std::uint64_t>(text[i] - '0');
            }
        }
        if (field >= 51) {
            return {fields[0] < fields[2] ? fields[0] : fields[2], fields[1] > fields[3] ? fields[1] : fields[3]};
        }
    }
    // Without /proc: the kernel puts the strings of the command line, then
    // those of the environment, end to end from where the program's name
    // starts (the C library keeps its address) up to the executable's path,
    // which it passes as AT_EXECFN.
    auto const begin = reinterpret_cast<std::uint64_t>(program_invocation_name);
    std::uint64_t const end = getauxval(AT_EXECFN);
    if (begin < end && end - begin <= max_arguments_and_environment) {
        return {begin, end};
    }
    return {};
}

void context_from_signal(ucontext_t const& signal_context, amd64_context& out) noexcept {
    zero_bytes(&out, sizeof(out));
    out.context_flags = context_flags_full;
    greg_t const* const registers = signal_context.uc_mcontext.gregs;
    auto const reg = [&](int index) { return static_cast<std::uint64_t>(registers[index]); };
    out.rax = reg(REG_RAX);
    out.rcx = reg(REG_RCX);
    out.rdx = reg(REG_RDX);
    out.rbx = reg(REG_RBX);
    out.rsp = reg(REG_RSP);
    out.rbp = reg(REG_RBP);
    out.rsi = reg(REG_RSI);
    out.rdi = reg(REG_RDI);
    out.r8 = reg(REG_R8);
    out.r9 = reg(REG_R9);
    out.r10 = reg(REG_R10);
    out.r11 = reg(REG_R11);
    out.r12 = reg(REG_R12);
    out.r13 = reg(REG_R13);
    out.r14 = reg(REG_R14);
    out.r15 = reg(REG_R15);
    out.rip = reg(REG_RIP);
    out.eflags = static_cast<std::uint32_t>(reg(REG_EFL));
    out.cs = static_cast<std::uint16_t>(reg(REG_CSGSFS) & 0xFFFF);
    auto const fp_area = reinterpret_cast<std::uint64_t>(signal_context.uc_mcontext.fpregs);
    if (fp_area != 0 && own_memory::read(fp_area, out.fxsave, sizeof(out.fxsave)) == sizeof(out.fxsave)) {
        copy_bytes(&out.mxcsr, out.fxsave + 24, sizeof(out.mxcsr));
    }
}

void context_from_ptrace(user_regs_struct const& registers, user_fpregs_struct const& fp_registers,
                         amd64_context& out) noexcept {
    zero_bytes(&out, sizeof(out));
    out.context_flags = context_flags_full;
    out.rax = registers.rax;
    out.rcx = registers.rcx;
    out.rdx = registers.rdx;
    out.rbx = registers.rbx;
    out.rsp = registers.rsp;
    out.rbp = registers.rbp;
    out.rsi = registers.rsi;
    out.rdi = registers.rdi;
    out.r8 = registers.r8;
    out.r9 = registers.r9;
    out.r10 = registers.r10;
    out.r11 = registers.r11;
    out.r12 = registers.r12;
    out.r13 = registers.r13;
    out.r14 = registers.r14;
    out.r15 = registers.r15;
    out.rip = registers.rip;
    out.eflags = static_cast<std::uint32_t>(registers.eflags);
    out.cs = static_cast<std::uint16_t>(registers.cs);
    out.ds = static_cast<std::uint16_t>(registers.ds);
    out.es = static_cast<std::uint16_t>(registers.es);
    out.fs = static_cast<std::uint16_t>(registers.fs);
    out.gs = static_cast<std::uint16_t>(registers.gs);
    out.ss = static_cast<std::uint16_t>(registers.ss);
    static_assert(sizeof(fp_registers) == sizeof(out.fxsave));
    copy_bytes(out.fxsave, &fp_registers, sizeof(out.fxsave));
    out.mxcsr = fp_registers.mxcsr;
}

int write(int fd, crash_facts const& facts, thread_state const* threads, std::size_t thread_count,
          workspace& space) noexcept {
    dump_writer writer(fd, facts, space);
    return writer.write(threads, thread_count);
}

}  // namespace corvelin::minidump
