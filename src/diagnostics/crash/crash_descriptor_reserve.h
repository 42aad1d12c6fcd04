#pragma once

// Descriptors held from the crash handler's install on, for the crash path:
// a game that has used up its descriptor table (a leak, a low limit) still
// gets its crash files. A crash closes them, which frees their slots for the
// files it writes and reads. The crash path holds two at most: the file it
// writes and one it reads; the helper that stops the other threads gets a
// copy of the table, the second slot free, for its listing of them.
namespace corvelin::crash_descriptor_reserve {

// Takes the part of the reserve not held, in the process that took it
// first; async-signal-safe.
void hold() noexcept;

// Closes the reserve, each descriptor only while it is still the reserve's
// own (a host that closed one may have the number again for a file of its
// own); in a child process, its copies. Async-signal-safe.
void release() noexcept;

}  // namespace corvelin::crash_descriptor_reserve
