#pragma once

#include <cstddef>
#include <cstdint>

// Reads of the process's own memory for the crash path that answer a short
// count, never a fault, whatever the address: through process_vm_readv, or,
// where a sandbox refuses that call (a container's seccomp profile), by a
// direct copy of each page that the kernel first found readable.
namespace corvelin::own_memory {

// The bytes read from `address` on, up to the first one that cannot be read.
std::size_t read(std::uint64_t address, void* out, std::size_t size) noexcept;

// Whole pages from the page-aligned `address` on, up to the first page that
// cannot be read, 64 at most; answers how many.
std::size_t read_pages(std::uint64_t address, std::uint8_t* out, std::size_t pages) noexcept;

// 0 while memory can be read one way or the other; else the error number
// with which process_vm_readv was refused, the other way being unsound on
// this kernel.
int unreadable_reason() noexcept;

}  // namespace corvelin::own_memory
