/*
 * Maps an error code to its English message through a table built at compile time and indexed by
 * the code's number.
 */
#include "foundation/error.h"

#include <array>

namespace corvelin::error {

namespace {

// Slots left null, such as 7, 11 and 15, and every code from 54 up fall through to "Unknown Error"
// in err_to_string.
constexpr std::array<char const*, 54> messages = [] {
    std::array<char const*, 54> table{};
    table[1] = "Unable to get staging texture";
    table[2] = "Unable to initiate shared memory";
    table[3] = "Missing shared memory manager";
    table[4] = "Missing crash video recorder";
    table[5] = "Missing session manager";
    table[6] = "Missing profiling manager";
    table[8] = "Missing Http worker thread";
    table[9] = "Missing Callback queue thread";
    table[10] = "Missing dynamic profiler backend";
    table[12] = "Insufficient buffer";
    table[13] = "No callback to call";
    table[14] = "Invalid URL path parameter given";
    table[16] = "Failed to set http proxy";
    table[17] = "Failed to create session manager";
    table[18] = "Failed to create shared memory manager";
    table[19] = "Failed to create video recorder manager";
    table[20] = "Failed to create profiling manager";
    table[21] = "Failed to create helper process";
    table[23] = "Failed to check helper process";
    table[24] = "Missing helper handle";
    table[25] = "Failed to delete crash folder";
    table[26] = "Failed to initialize dynamic profiler";
    table[28] = "Dynamic profiler unavailable";
    table[29] = "Empty task is passed to thread pool";
    table[30] = "Additional info field not found";
    table[31] = "Http request completed";
    table[32] = "Http request incomplete";
    table[44] = "No file to compress";
    table[52] = "Failed to create issue reporter process";
    table[53] = "Invalid issue reporter path";
    return table;
}();

}  // namespace

std::string err_to_string(code value) {
    // Converted to unsigned, a negative code becomes a huge index that fails the bounds check, so
    // it answers "Unknown Error".
    auto const index = static_cast<std::uint32_t>(value);
    if (index == 0) {
        // Success has no message: its slot is null too, but it answers an empty string rather than
        // "Unknown Error".
        return {};
    }
    // Both checks are needed: the bound catches codes past the table, and the null test catches
    // gaps inside it.
    if (index < messages.size() && messages[index] != nullptr) {
        return messages[index];
    }
    return "Unknown Error";
}

}  // namespace corvelin::error
