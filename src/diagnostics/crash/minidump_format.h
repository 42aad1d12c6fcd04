/*
 * Describes an x86-64 Linux minidump as packed records, with static_asserts that pin their sizes
 * and key offsets, plus the constants that go into them. A file opens with header, whose
 * directory_rva locates stream_count directory_entry records. Each directory_entry pairs a
 * stream_type with the location of its stream. Inside streams, thread_entry and exception_record
 * reach an amd64_context through a location, and memory_descriptor pairs an address in the process
 * with the bytes copied into the file. Nothing here reads or writes a file, so every RVA and size
 * is left for the writer to compute.
 */
#pragma once

#include <cstddef>
#include <cstdint>

// The records of a minidump file for Linux on x86-64, as standard minidump
// readers expect them: little-endian, packed, offsets ("RVA") counted from
// the start of the file.
namespace corvelin::minidump {

inline constexpr std::uint32_t signature = 0x504D444D;  // "MDMP"
inline constexpr std::uint32_t version = 0xA793;

enum stream_type : std::uint32_t {
    unused_stream = 0,
    thread_list_stream = 3,
    module_list_stream = 4,
    memory_list_stream = 5,
    exception_stream = 6,
    system_info_stream = 7,
    misc_info_stream = 15,
    memory_info_list_stream = 16,
    linux_cpu_info_stream = 0x47670003,
    linux_proc_status_stream = 0x47670004,
    linux_release_stream = 0x47670005,
    linux_auxv_stream = 0x47670008,
    linux_maps_stream = 0x47670009,
};

#pragma pack(push, 1)

struct header {
    std::uint32_t signature;
    std::uint32_t version;
    std::uint32_t stream_count;
    std::uint32_t directory_rva;
    std::uint32_t checksum;
    std::uint32_t time_date_stamp;
    std::uint64_t flags;
};

// data_size bytes found at rva; both are 32-bit, so nothing a location points at can lie past 4
// GiB into the file.
struct location {
    std::uint32_t data_size;
    std::uint32_t rva;
};

struct directory_entry {
    std::uint32_t type;
    location where;
};

// start is the address in the dumped process; memory says where in the file the copy of those
// bytes sits.
struct memory_descriptor {
    std::uint64_t start;
    location memory;
};

// 4 × 4 + 8 + 16 + 8 = 48 bytes; stack.start is the stack's address in the process, and context
// locates that thread's amd64_context.
struct thread_entry {
    std::uint32_t thread_id;
    std::uint32_t suspend_count;
    std::uint32_t priority_class;
    std::uint32_t priority;
    std::uint64_t teb;
    memory_descriptor stack;
    location context;
};

// 8 + 4 × 4 + 52 + 8 + 8 + 16 = 108 bytes; name_rva points at the module's name, stored elsewhere
// in the file.
struct module_entry {
    std::uint64_t base;
    std::uint32_t size;
    std::uint32_t checksum;
    std::uint32_t time_date_stamp;
    std::uint32_t name_rva;
    std::uint8_t version_info[52];
    location codeview_record;
    location misc_record;
    std::uint64_t reserved[2];
};

// The alignment fields keep every 64-bit member on an 8-byte offset despite pack(1), giving 4 × 4
// + 16 + 8 + 120 + 8 = 168 bytes.
struct exception_record {
    std::uint32_t thread_id;
    std::uint32_t alignment;
    std::uint32_t code;
    std::uint32_t flags;
    std::uint64_t nested_record;
    std::uint64_t address;
    std::uint32_t parameter_count;
    std::uint32_t alignment2;
    std::uint64_t parameters[15];
    location thread_context;
};

struct cpu_information {
    std::uint32_t vendor_id[3];
    std::uint32_t version_information;
    std::uint32_t feature_information;
    std::uint32_t amd_extended_features;
};

struct system_info {
    std::uint16_t processor_architecture;
    std::uint16_t processor_level;
    std::uint16_t processor_revision;
    std::uint8_t processor_count;
    std::uint8_t product_type;
    std::uint32_t major_version;
    std::uint32_t minor_version;
    std::uint32_t build_number;
    std::uint32_t platform_id;
    std::uint32_t csd_version_rva;
    std::uint16_t suite_mask;
    std::uint16_t reserved;
    cpu_information cpu;
};

// flags1 carries misc_info_has_process_id when process_id is filled; size_of_info should equal
// sizeof, 24.
struct misc_info {
    std::uint32_t size_of_info;
    std::uint32_t flags1;
    std::uint32_t process_id;
    std::uint32_t process_create_time;
    std::uint32_t process_user_time;
    std::uint32_t process_kernel_time;
};

// size_of_header (16) and size_of_entry (48) let readers step over the entries without knowing
// this layout.
struct memory_info_list_header {
    std::uint32_t size_of_header;
    std::uint32_t size_of_entry;
    std::uint64_t entry_count;
};

// One mapping of the address space.
struct memory_info {
    std::uint64_t base_address;
    std::uint64_t allocation_base;
    std::uint32_t allocation_protection;
    std::uint32_t alignment1;
    std::uint64_t region_size;
    std::uint32_t state;
    std::uint32_t protection;
    std::uint32_t type;
    std::uint32_t alignment2;
};

// The register state of one thread in the layout readers know by its size.
struct amd64_context {
    std::uint64_t home[6];
    std::uint32_t context_flags;
    std::uint32_t mxcsr;
    std::uint16_t cs, ds, es, fs, gs, ss;
    std::uint32_t eflags;
    std::uint64_t dr0, dr1, dr2, dr3, dr6, dr7;
    std::uint64_t rax, rcx, rdx, rbx, rsp, rbp, rsi, rdi;
    std::uint64_t r8, r9, r10, r11, r12, r13, r14, r15;
    std::uint64_t rip;
    std::uint8_t fxsave[512];
    std::uint8_t vector_registers[26 * 16];
    std::uint64_t vector_control;
    std::uint64_t debug_control;
    std::uint64_t last_branch_to_rip;
    std::uint64_t last_branch_from_rip;
    std::uint64_t last_exception_to_rip;
    std::uint64_t last_exception_from_rip;
};

#pragma pack(pop)

// pack(1) removes all padding, so adding, widening or reordering a field would silently shift what
// readers find; these checks stop the build instead.
static_assert(sizeof(header) == 32);
static_assert(sizeof(directory_entry) == 12);
static_assert(sizeof(memory_descriptor) == 16);
static_assert(sizeof(thread_entry) == 48);
static_assert(sizeof(module_entry) == 108);
static_assert(sizeof(exception_record) == 168);
static_assert(sizeof(system_info) == 56);
static_assert(sizeof(misc_info) == 24);
static_assert(sizeof(memory_info_list_header) == 16);
static_assert(sizeof(memory_info) == 48);
static_assert(sizeof(amd64_context) == 1232);
static_assert(offsetof(amd64_context, rsp) == 0x98);
static_assert(offsetof(amd64_context, rip) == 0xF8);
static_assert(offsetof(amd64_context, fxsave) == 0x100);

// AMD64 | control | integer | floating point.
inline constexpr std::uint32_t context_flags_full = 0x0010000B;
inline constexpr std::uint32_t architecture_amd64 = 9;
inline constexpr std::uint32_t platform_linux = 0x8201;
inline constexpr std::uint32_t misc_info_has_process_id = 1;
// Page protections and kinds of a memory region.
inline constexpr std::uint32_t page_no_access = 0x01;
inline constexpr std::uint32_t page_read_only = 0x02;
inline constexpr std::uint32_t page_read_write = 0x04;
inline constexpr std::uint32_t page_execute = 0x10;
inline constexpr std::uint32_t page_execute_read = 0x20;
inline constexpr std::uint32_t page_execute_read_write = 0x40;
inline constexpr std::uint32_t memory_committed = 0x1000;
inline constexpr std::uint32_t memory_private = 0x20000;
inline constexpr std::uint32_t memory_mapped = 0x40000;
// CodeView record of an ELF module: this signature, then the build id.
inline constexpr std::uint32_t elf_build_id_signature = 0x4270454C;

}  // namespace corvelin::minidump
