/*
 * Reads a capped amount of text from a path, and only from a regular file. read_regular_file opens
 * without blocking and without taking a controlling terminal, then checks the type with fstat on
 * the open descriptor. It fills a buffer of max_bytes through read_some, which retries reads that
 * a signal interrupted. With a stop character it ends after the chunk that contains it. Without
 * one it sets whole to whether the file was read to its end.
 */
#include "foundation/regular_file_read.h"

#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/private_files.h"

namespace corvelin {

namespace {

// One read, resumed after an interruption; -1 on failure.
ssize_t read_some(int descriptor, char* into, std::size_t size) {
    for (;;) {
        ssize_t const got = ::read(descriptor, into, size);
        if (got >= 0 || errno != EINTR) {
            return got;
        }
    }
}

}  // namespace

regular_file_text read_regular_file(std::filesystem::path const& path, std::size_t max_bytes, bool follow_symlink,
                                    std::optional<char> stop_after) {
    regular_file_text found;
    // O_NONBLOCK keeps open from hanging on a FIFO with no writer before fstat can reject it.
    int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    if (!follow_symlink) {
        flags |= O_NOFOLLOW;
    }
    private_files::file_descriptor const file(::open(path.c_str(), flags));
    if (!file) {
        return found;
    }
    struct stat attributes {};
    // fstat works on the descriptor, not the path, so the file checked is the very one being read.
    if (::fstat(file.get(), &attributes) != 0 || !S_ISREG(attributes.st_mode)) {
        found.result = regular_file_text::outcome::not_regular;
        return found;
    }
    // Without a stop character, a file that fstat reports as larger than the cap is not read at
    // all: the outcome is read, with no text.
    if (!stop_after && static_cast<unsigned long long>(attributes.st_size) > max_bytes) {
        found.result = regular_file_text::outcome::read;
        return found;
    }
    std::string text(max_bytes, '\0');
    std::size_t filled = 0;
    bool at_end = false;
    while (filled < max_bytes) {
        ssize_t const got = read_some(file.get(), text.data() + filled, max_bytes - filled);
        if (got < 0) {
            found.result = regular_file_text::outcome::read_failed;
            return found;
        }
        if (got == 0) {
            at_end = true;
            break;
        }
        std::size_t const chunk_start = filled;
        filled += static_cast<std::size_t>(got);
        // Only the bytes just read are searched. The chunk may run past the stop character, so
        // callers such as read_first_line cut off the rest.
        if (stop_after && text.find(*stop_after, chunk_start) < filled) {
            break;
        }
    }
    if (!stop_after && !at_end) {
        // The cap is filled (the file grew since fstat, or is exactly that
        // long): one byte more tells whether anything is left.
        char probe = 0;
        ssize_t const got = read_some(file.get(), &probe, 1);
        if (got < 0) {
            found.result = regular_file_text::outcome::read_failed;
            return found;
        }
        at_end = got == 0;
    }
    // The buffer was sized to max_bytes up front; this trims it to what actually arrived.
    text.resize(filled);
    found.result = regular_file_text::outcome::read;
    found.text = std::move(text);
    found.whole = at_end;
    return found;
}

}  // namespace corvelin
