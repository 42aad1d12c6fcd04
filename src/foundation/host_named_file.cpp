#include "foundation/host_named_file.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "foundation/private_files.h"
#include "foundation/uuid.h"

namespace corvelin::host_named_file {

namespace {

using private_files::file_descriptor;

constexpr mode_t new_file_mode = 0666;
constexpr mode_t temporary_mode = 0600;

std::error_code error_number(int number) { return {number != 0 ? number : EIO, std::generic_category()}; }

// The folder will not take a new file, or will not let it replace the old
// one (a folder with the sticky bit and a file of another user).
bool is_refused(int number) { return number == EACCES || number == EPERM; }

// While it lives, SIGPIPE is held back on the calling thread, and the one a
// write to a reader that went away raised is taken back: that reader costs
// the write, never the game, whose default action for SIGPIPE is to end.
class broken_pipe_signal_held {
public:
    broken_pipe_signal_held() noexcept {
        ::sigemptyset(&signal_);
        ::sigaddset(&signal_, SIGPIPE);
        sigset_t pending;
        ::sigemptyset(&pending);
        was_pending_ = ::sigpending(&pending) == 0 && ::sigismember(&pending, SIGPIPE) == 1;
        held_ = ::pthread_sigmask(SIG_BLOCK, &signal_, &previous_) == 0;
    }

    ~broken_pipe_signal_held() {
        if (!held_) {
            return;
        }
        if (raised_ && !was_pending_) {
            timespec const no_wait{0, 0};
            while (::sigtimedwait(&signal_, nullptr, &no_wait) < 0 && errno == EINTR) {
            }
        }
        ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    }

    broken_pipe_signal_held(broken_pipe_signal_held const&) = delete;
    broken_pipe_signal_held& operator=(broken_pipe_signal_held const&) = delete;

    void raised() noexcept { raised_ = true; }

private:
    sigset_t signal_{};
    sigset_t previous_{};
    bool was_pending_ = false;
    bool held_ = false;
    bool raised_ = false;
};

// Writes to a FIFO or a device opened without blocking: a reader that stops
// taking the content holds the caller until the deadline at most.
bool write_through(int fd, std::string_view content, std::chrono::milliseconds reader_deadline,
                   std::error_code& error) {
    broken_pipe_signal_held signal_held;
    auto const deadline = std::chrono::steady_clock::now() + reader_deadline;
    while (!content.empty()) {
        ssize_t const written = ::write(fd, content.data(), content.size());
        if (written > 0) {
            content.remove_prefix(static_cast<std::size_t>(written));
            continue;
        }
        int const number = written < 0 ? errno : EIO;
        if (number == EINTR) {
            continue;
        }
        if (number != EAGAIN && number != EWOULDBLOCK) {
            if (number == EPIPE) {
                signal_held.raised();
            }
            error = error_number(number);
            return false;
        }
        auto const left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) {
            error = error_number(ETIMEDOUT);
            return false;
        }
        pollfd wait_for{fd, POLLOUT, 0};
        if (::poll(&wait_for, 1, static_cast<int>(std::min<long long>(left, 1000))) < 0 && errno != EINTR) {
            error = error_number(errno);
            return false;
        }
    }
    return true;
}

enum class replacement { written, refused_by_folder, name_taken, failed };

// Renames `from` to `to` in `folder`; with `only_new`, fails (EEXIST) when
// something stands at `to`. A file system or kernel that cannot rename that
// way gets a plain rename: the name was free a moment before.
bool rename_in(int folder, std::string const& from, std::string const& to, bool only_new) {
    if (only_new) {
        if (::renameat2(folder, from.c_str(), folder, to.c_str(), RENAME_NOREPLACE) == 0) {
            return true;
        }
        if (errno != EINVAL && errno != ENOSYS) {
            return false;
        }
    }
    return ::renameat(folder, from.c_str(), folder, to.c_str()) == 0;
}

// Writes the content to a new file beside `target` and renames it over the
// target, so a crash or a full disk leaves either the old or the new file.
// With `only_new` the target was missing: whatever has come to stand at its
// name since, a file or a link planted there, is left alone (name_taken).
replacement replace(std::filesystem::path const& target, std::string_view content, mode_t open_mode,
                    std::optional<mode_t> exact_mode, bool only_new, std::error_code& error) {
    // Both names are taken in the one folder: a link put in place of a
    // folder on the way meanwhile moves neither.
    auto const folder_path = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
    file_descriptor folder(::open(folder_path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder) {
        int const number = errno;
        error = error_number(number);
        return is_refused(number) ? replacement::refused_by_folder : replacement::failed;
    }
    std::string const name = target.filename().string();
    std::string const temporary = "." + name + "." + generate_uuid() + ".tmp";
    {
        file_descriptor file(::openat(folder.get(), temporary.c_str(),
                                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, open_mode));
        if (!file) {
            int const number = errno;
            error = error_number(number);
            return is_refused(number) ? replacement::refused_by_folder : replacement::failed;
        }
        bool const written = (!exact_mode || ::fchmod(file.get(), *exact_mode) == 0) &&
                             private_files::write_all(file.get(), content.data(), content.size()) &&
                             ::fsync(file.get()) == 0;
        if (!written) {
            error = error_number(errno);
            ::unlinkat(folder.get(), temporary.c_str(), 0);
            return replacement::failed;
        }
    }
    if (!rename_in(folder.get(), temporary, name, only_new)) {
        int const number = errno;
        error = error_number(number);
        ::unlinkat(folder.get(), temporary.c_str(), 0);
        if (only_new && number == EEXIST) {
            return replacement::name_taken;
        }
        return is_refused(number) ? replacement::refused_by_folder : replacement::failed;
    }
    return replacement::written;
}

// The name of the file to make for a path that leads to nothing: the path
// itself, or the name the last link of a chain of links to nothing gives,
// a relative one taken from that link's folder. No value, with the reason
// in `error`, when the chain cannot be followed; EEXIST when something has
// come to stand at its end since the path was opened.
std::optional<std::filesystem::path> missing_file_named_by(std::filesystem::path const& path,
                                                           std::error_code& error) {
    constexpr int max_links = 40;
    std::filesystem::path current = path;
    for (int link = 0; link <= max_links; ++link) {
        std::error_code read_error;
        auto const named = std::filesystem::read_symlink(current, read_error);
        if (!read_error) {
            current = current.parent_path() / named;
            continue;
        }
        if (read_error == std::errc::no_such_file_or_directory) {
            return current;
        }
        error = read_error == std::errc::invalid_argument ? error_number(EEXIST) : read_error;
        return std::nullopt;
    }
    error = error_number(ELOOP);
    return std::nullopt;
}

// The fallback for a writable file in a folder that takes no new file (a
// game installed by an administrator, its settings file opened to players):
// the file is overwritten where it stands, then cut to the new length. A
// crash or a full disk meanwhile can leave it part old, part new, which a
// replacement never does, hence only when replacing is refused.
bool rewrite_in_place(int fd, std::string_view content, std::error_code& error) {
    if (::lseek(fd, 0, SEEK_SET) != 0 || !private_files::write_all(fd, content.data(), content.size()) ||
        ::ftruncate(fd, static_cast<off_t>(content.size())) != 0 || ::fsync(fd) != 0) {
        error = error_number(errno);
        return false;
    }
    return true;
}

// How `path` reaches its file when it goes through /proc: "/dev/stdout",
// "/dev/fd/N" and "/proc/self/fd/N" name one of this process's own
// descriptors, say a tool's output sent to a file, which a replacement would
// take from under that descriptor.
struct through_proc {
    bool under_proc = false;
    // The descriptor of this process the path names; -1 for none.
    int own_descriptor = -1;
};

int own_descriptor_named(std::filesystem::path const& folder, std::filesystem::path const& name) {
    auto const own_folder = "/proc/" + std::to_string(::getpid()) + "/";
    std::string const folder_text = folder.string();
    std::string const name_text = name.string();
    bool const is_descriptor_folder = folder_text.rfind(own_folder, 0) == 0 && folder.filename() == "fd";
    if (!is_descriptor_folder || name_text.empty() || name_text.size() > 9 ||
        name_text.find_first_not_of("0123456789") != std::string::npos) {
        return -1;
    }
    return std::stoi(name_text);
}

through_proc reached_through_proc(std::filesystem::path const& path) {
    constexpr int max_links = 40;
    std::error_code failed;
    std::filesystem::path current = std::filesystem::absolute(path, failed);
    for (int link = 0; !failed && link < max_links; ++link) {
        auto const folder = std::filesystem::canonical(current.parent_path(), failed);
        if (failed) {
            break;
        }
        if (folder.string().rfind("/proc/", 0) == 0) {
            return {true, own_descriptor_named(folder, current.filename())};
        }
        if (!std::filesystem::is_symlink(current, failed)) {
            break;
        }
        current = folder / std::filesystem::read_symlink(current, failed);
    }
    return {};
}

// Whether `descriptor` is open on the file `status` describes.
bool open_on(int descriptor, struct stat const& status) {
    struct stat held {};
    return ::fstat(descriptor, &held) == 0 && held.st_dev == status.st_dev && held.st_ino == status.st_ino;
}

// Writes to what `path` named when opened as `file`.
bool write_to_opened(std::filesystem::path const& path, int file, std::string_view content,
                     std::optional<mode_t> created_mode, std::error_code& error,
                     std::chrono::milliseconds reader_deadline) {
    struct stat status {};
    if (::fstat(file, &status) != 0) {
        error = error_number(errno);
        return false;
    }
    if (!S_ISREG(status.st_mode)) {
        return write_through(file, content, reader_deadline, error);
    }
    if (auto const proc = reached_through_proc(path); proc.under_proc) {
        // Through the very descriptor, so that the report goes where it
        // writes and what it writes next follows the report.
        if (proc.own_descriptor >= 0 && open_on(proc.own_descriptor, status)) {
            if (!private_files::write_all(proc.own_descriptor, content.data(), content.size())) {
                error = error_number(errno);
                return false;
            }
            return true;
        }
        int const flags = ::fcntl(file, F_GETFL);
        if (flags < 0 || ::fcntl(file, F_SETFL, flags | O_APPEND) != 0) {
            error = error_number(errno);
            return false;
        }
        return write_through(file, content, reader_deadline, error);
    }
    // The new file goes beside the one a link names, so the link stays.
    std::filesystem::path target = path;
    std::error_code resolve_error;
    if (std::filesystem::is_symlink(path, resolve_error)) {
        target = std::filesystem::canonical(path, resolve_error);
        if (resolve_error) {
            error = resolve_error;
            return false;
        }
    }
    switch (replace(target, content, temporary_mode, created_mode.value_or(status.st_mode & 07777), false, error)) {
        case replacement::written:
            return true;
        case replacement::failed:
        case replacement::name_taken:
            return false;
        case replacement::refused_by_folder:
            break;
    }
    return rewrite_in_place(file, content, error);
}

}  // namespace

bool write_whole(std::filesystem::path const& path, std::string_view content, std::optional<mode_t> created_mode,
                 std::error_code& error, std::chrono::milliseconds reader_deadline) {
    // A file that comes to stand where one was to be made is written to as
    // it then stands, on the next turn; a few turns, should others keep
    // making it first.
    constexpr int turns = 3;
    for (int turn = 0; turn < turns; ++turn) {
        error.clear();
        // Opened without blocking: a FIFO without a reader answers at once
        // instead of holding the caller until one comes.
        file_descriptor file(::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        if (file) {
            return write_to_opened(path, file.get(), content, created_mode, error, reader_deadline);
        }
        int const number = errno;
        if (number != ENOENT) {
            error = error_number(number);
            return false;
        }
        // Made as the link's target when a link leads to nothing: the link
        // keeps naming the file, and the rename never goes through a link
        // planted at that name meanwhile.
        auto const missing = missing_file_named_by(path, error);
        if (!missing) {
            if (error == std::errc::file_exists) {
                continue;
            }
            return false;
        }
        switch (replace(*missing, content, created_mode.value_or(new_file_mode), std::nullopt, true, error)) {
            case replacement::written:
                return true;
            case replacement::name_taken:
                continue;
            case replacement::refused_by_folder:
            case replacement::failed:
                return false;
        }
    }
    return false;
}

}  // namespace corvelin::host_named_file
