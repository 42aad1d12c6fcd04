#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace corvelin {

// What read_regular_file found at a path.
struct regular_file_text {
    enum class outcome {
        cannot_open,  // missing, unreadable, or a refused symbolic link
        not_regular,  // a folder, FIFO, device or socket
        read_failed,
        read,
    };

    outcome result = outcome::cannot_open;
    // The bytes read; empty unless the outcome is `read`.
    std::string text;
    // True when the read reached the end of the file, so `text` is all of it.
    bool whole = false;
};

// Reads at most `max_bytes` of a regular file that the library did not make
// itself (settings files, identifier files). The open never waits, so a FIFO
// or a device planted at the path cannot hold the caller, and the file type
// is judged on what was opened, not on a name that may change meanwhile.
// With `stop_after` the read ends after the chunk that holds that byte;
// without it, a file larger than `max_bytes` is not read at all (`whole` is
// false). With `follow_symlink` false a symbolic link at the path is refused.
regular_file_text read_regular_file(std::filesystem::path const& path, std::size_t max_bytes, bool follow_symlink,
                                    std::optional<char> stop_after = std::nullopt);

}  // namespace corvelin
