#pragma once

#include <string_view>

// Texts that another thread, or the library itself, may replace at any moment
// reach the host as the calling thread's own copy. A copy stays valid and
// unchanged, whatever other threads write, until its thread asks the same
// getter for the same key again and finds another text, or until the thread
// ends; a thread that asks again and finds the same text keeps its copy, so
// the pointer the host holds stays the same. A thread keeps one copy per
// getter and key it asked for.
namespace corvelin::thread_text_copies {

// This thread's copy of `text`, kept under `getter` (one name per function
// that hands texts out) and `key` (what tells apart the texts of one getter).
// Never null.
char const* hold(std::string_view getter, std::string_view key, std::string_view text);
// For a getter that hands out a single text.
inline char const* hold(std::string_view getter, std::string_view text) { return hold(getter, {}, text); }

// Frees this thread's copy under `getter` and `key`, if it keeps one.
void release(std::string_view getter, std::string_view key);

}  // namespace corvelin::thread_text_copies
