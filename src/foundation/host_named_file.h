#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>

// Files at paths the host chooses (its settings file, a path it passes for a
// report). Unlike the library's own files, what stands at such a path is the
// host's: a link it placed there is followed, and a FIFO or a device is
// written to, never replaced by a file of ours.
namespace corvelin::host_named_file {

// How long a write to a FIFO or a device waits, in all, for the reader to
// take the content.
constexpr std::chrono::milliseconds default_reader_deadline{5000};

// Writes `content` as the whole content of what `path` names.
// - A symbolic link, or a chain of them, is followed to its file.
// - A regular file is replaced as a whole: the content goes to a new file
//   beside it, which is renamed over it; readers see the old content or the
//   new one. It must be writable as it stands. When its folder refuses the
//   new file, the file is rewritten in place.
// - A missing file is made the same way, in its folder. A link to nothing
//   gets its file made where it points (a relative target is taken from
//   the link's folder), and the link stays. Whatever comes to stand at that
//   name meanwhile is never replaced: it is written to as it then stands.
// - A regular file reached through /proc is never replaced: through one of
//   the process's own descriptors ("/dev/stdout", "/dev/fd/N",
//   "/proc/self/fd/N") the content is written through that descriptor,
//   where it writes; any other gets the content appended.
// - Anything else (FIFO, character device) is opened and written to. A FIFO
//   needs a reader already: without one the write fails at once (ENXIO).
//   The write gives up (ETIMEDOUT) when the reader has not taken all the
//   content within `reader_deadline`, and fails (EPIPE) when the reader
//   goes away; it never raises SIGPIPE.
// `created_mode`: the permissions of every file the write creates; without
// it, a new file gets 0666 less the umask and a replaced one keeps its
// permissions. False, with the reason in `error`, when the content was not
// written whole.
bool write_whole(std::filesystem::path const& path, std::string_view content, std::optional<mode_t> created_mode,
                 std::error_code& error, std::chrono::milliseconds reader_deadline = default_reader_deadline);

}  // namespace corvelin::host_named_file
