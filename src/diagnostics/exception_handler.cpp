#include "diagnostics/exception_handler.h"

#include <dirent.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "diagnostics/crash_dump_lock.h"
#include "diagnostics/crash_files.h"
#include "diagnostics/crash_log.h"
#include "diagnostics/crash_syscalls.h"
#include "diagnostics/crash_time.h"
#include "foundation/signal_stack.h"

namespace corvelin::crash {

namespace {

constexpr int crash_signals[] = {SIGSEGV, SIGABRT, SIGFPE, SIGILL, SIGBUS, SIGTRAP};
constexpr std::size_t crash_signal_count = sizeof(crash_signals) / sizeof(crash_signals[0]);

constexpr std::uint64_t second = 1000000000ull;
// A thread that crashes while another one writes the dump waits for the
// process to end; should it not, its own signal ends it, well within the
// ten seconds a crash may take.
constexpr std::uint64_t waiting_thread_timeout_ns = 8 * second;
// A handler released while a dump is written keeps its memory alive.
constexpr std::uint64_t teardown_timeout_ns = 2 * second;
constexpr int max_name_attempts = 16;
char const* const dump_name_prefix = "/crash-";
char const* const dump_name_suffix = ".dmp";
char const* const unfinished_suffix = ".tmp";

struct sigaction previous_actions[crash_signal_count];
std::atomic<exception_handler*> installed_handler{nullptr};
std::atomic<std::uint32_t> dump_sequence{0};

// Dumps that a process killed while writing them left under their
// unfinished names, "crash-<pid>-<time>-<sequence>.dmp.tmp", once that
// process has ended. A dump of a live process may still be under way.
void remove_unfinished_dumps(char const* folder) noexcept {
    DIR* const listing = opendir(folder);
    if (listing == nullptr) {
        return;
    }
    std::string_view const prefix = dump_name_prefix + 1;
    std::string_view const dump_suffix = dump_name_suffix;
    std::string_view const unfinished = unfinished_suffix;
    auto const ends_with = [](std::string_view text, std::string_view end) {
        return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
    };
    while (dirent const* entry = readdir(listing)) {
        std::string_view name(entry->d_name);
        if (name.substr(0, prefix.size()) != prefix || !ends_with(name, unfinished)) {
            continue;
        }
        name.remove_suffix(unfinished.size());
        if (!ends_with(name, dump_suffix)) {
            continue;
        }
        char* digits_end = nullptr;
        long const process_id = std::strtol(entry->d_name + prefix.size(), &digits_end, 10);
        if (process_id <= 0 || *digits_end != '-' || crash_sys::kill(static_cast<pid_t>(process_id), 0) != -ESRCH) {
            continue;
        }
        unlinkat(dirfd(listing), entry->d_name, 0);
    }
    closedir(listing);
}

void end_by_signal(int signal) noexcept {
    restore_default_crash_actions();
    // Pending until this handler returns, when the default action ends the
    // process: also for a signal that was sent rather than raised by a
    // fault, and for a trap, whose instruction does not run again.
    crash_sys::tgkill(crash_sys::getpid(), crash_sys::gettid(), signal);
}

void on_crash_signal(int signal, siginfo_t* info, void* context) {
    int const saved_errno = errno;
    pid_t const thread_id = crash_sys::gettid();
    // Any other outcome is a fault of this very thread during crash
    // handling, or a dump that never ends: the signal ends the process.
    if (crash_dump_lock::acquire(thread_id, waiting_thread_timeout_ns) == crash_dump_lock::outcome::acquired) {
        crash_time::begin();
        if (exception_handler* const handler = installed_handler.load()) {
            handler->handle_signal(signal, info, context);
        }
        // A fault in the host's log callback now ends the process too. The
        // lock stays held: no other thread writes a dump from here on.
        restore_default_crash_actions();
        crash_log::deliver(signal);
    }
    end_by_signal(signal);
    errno = saved_errno;
}

}  // namespace

minidump_descriptor::minidump_descriptor(std::string const& directory) { directory_.append(directory.c_str()); }

exception_handler::exception_handler(minidump_descriptor const& descriptor, minidump_callback callback,
                                     void* callback_context, bool install_handlers)
    : descriptor_(descriptor), callback_(callback), callback_context_(callback_context), arena_(thread_capture::reserve()) {
    if (!descriptor_.directory_.truncated()) {
        crash_files::create_folders(descriptor_.directory());
        remove_unfinished_dumps(descriptor_.directory());
    }
    if (!install_handlers || arena_ == nullptr) {
        return;
    }
    exception_handler* expected = nullptr;
    if (!installed_handler.compare_exchange_strong(expected, this)) {
        return;
    }
    // The installing thread is most often the game's main thread.
    ensure_signal_stack_for_process_life();
    struct sigaction action {};
    action.sa_sigaction = &on_crash_signal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int const signal : crash_signals) {
        sigaddset(&action.sa_mask, signal);
    }
    for (std::size_t i = 0; i < crash_signal_count; ++i) {
        sigaction(crash_signals[i], &action, &previous_actions[i]);
    }
    handlers_installed_ = true;
}

exception_handler::~exception_handler() {
    if (handlers_installed_) {
        for (std::size_t i = 0; i < crash_signal_count; ++i) {
            sigaction(crash_signals[i], &previous_actions[i], nullptr);
        }
        installed_handler.store(nullptr);
    }
    if (crash_dump_lock::acquire(crash_sys::gettid(), teardown_timeout_ns) == crash_dump_lock::outcome::acquired) {
        thread_capture::release(arena_);
        crash_dump_lock::release();
    }
}

bool exception_handler::next_dump_name() noexcept {
    crash_text_utils::path_text& path = descriptor_.path_;
    path.clear();
    path.append(descriptor_.directory())
        .append(dump_name_prefix)
        .append_number(crash_sys::getpid())
        .append("-")
        .append_number(static_cast<std::int64_t>(crash_sys::monotonic_ns() % 1000000000000ull))
        .append("-")
        .append_number(dump_sequence.fetch_add(1))
        .append(dump_name_suffix);
    return !path.truncated();
}

int exception_handler::create_dump_file() noexcept {
    descriptor_.path_.clear();
    unfinished_path_.clear();
    // A folder cut short would be another folder.
    if (descriptor_.directory_.truncated()) {
        return -1;
    }
    crash_files::create_folders(descriptor_.directory());
    // A dump has no name until it is whole: a process killed while it writes
    // leaves no dump cut short.
    int const unnamed = crash_files::create_unnamed(descriptor_.directory());
    if (unnamed >= 0) {
        return unnamed;
    }
    // Where that cannot be, it is written under a name of its own until then,
    // which the next install removes should the process have been killed.
    for (int attempt = 0; attempt < max_name_attempts && next_dump_name(); ++attempt) {
        unfinished_path_.clear();
        unfinished_path_.append(descriptor_.path()).append(unfinished_suffix);
        if (unfinished_path_.truncated()) {
            break;
        }
        int const fd = crash_files::create_exclusive(unfinished_path_.c_str());
        if (fd >= 0) {
            return fd;
        }
        if (fd != -EEXIST) {
            break;
        }
    }
    descriptor_.path_.clear();
    unfinished_path_.clear();
    return -1;
}

int exception_handler::name_dump_file(int fd) noexcept {
    if (!unfinished_path_.empty()) {
        return crash_sys::rename(unfinished_path_.c_str(), descriptor_.path());
    }
    int linked = -ENAMETOOLONG;
    for (int attempt = 0; attempt < max_name_attempts && next_dump_name(); ++attempt) {
        linked = crash_files::name_unnamed(fd, descriptor_.path());
        if (linked != -EEXIST) {
            break;
        }
    }
    return linked;
}

bool exception_handler::handle_signal(int signal, siginfo_t* info, void* context) noexcept {
    crash_files::file_size_signal_ignored const size_limit_fails_writes;
    bool written = false;
    int const fd = arena_ != nullptr ? create_dump_file() : -1;
    if (fd >= 0) {
        minidump::crash_facts& facts = arena_->facts;
        facts.process_id = crash_sys::getpid();
        facts.thread_id = crash_sys::gettid();
        facts.signal = static_cast<std::uint32_t>(signal);
        facts.signal_code = info != nullptr ? static_cast<std::uint32_t>(info->si_code) : 0;
        facts.fault_address = info != nullptr ? reinterpret_cast<std::uint64_t>(info->si_addr) : 0;
        if (context != nullptr) {
            minidump::context_from_signal(*static_cast<ucontext_t const*>(context), facts.context);
        } else {
            crash_text_utils::zero_bytes(&facts.context, sizeof(facts.context));
        }
        thread_capture::dump_result const result = thread_capture::write_dump(*arena_, fd);
        written = result.written != thread_capture::outcome::failed;
        char const* const reason = result.write_error != 0 ? strerrordesc_np(result.write_error) : nullptr;
        char const* const reason_text = reason != nullptr ? reason : "unknown error";
        int const named = written ? name_dump_file(fd) : 0;
        if (!written) {
            crash_log::add(log::error, {"The minidump could not be written: ", reason_text});
        } else if (named != 0) {
            written = false;
            char const* const naming_reason = strerrordesc_np(-named);
            crash_log::add(log::error, {"The minidump could not be given its name in ", descriptor_.directory(), ": ",
                                        naming_reason != nullptr ? naming_reason : "unknown error"});
        } else if (result.written == thread_capture::outcome::crashing_thread_only && result.write_error != 0) {
            crash_log::add(log::warning, {"The minidump of every thread could not be written (", reason_text,
                                          "); the minidump holds the crashing thread only"});
        } else if (result.written == thread_capture::outcome::crashing_thread_only) {
            crash_log::add(log::warning, {"Could not stop the other threads of the process (tracing refused or failed); "
                                          "the minidump holds the crashing thread only"});
        }
        crash_sys::close(fd);
        // A dump cut short is no dump: it is not left behind.
        if (!written && !unfinished_path_.empty()) {
            crash_sys::unlink(unfinished_path_.c_str());
        }
    }
    return callback_ != nullptr ? callback_(descriptor_, callback_context_, written) : written;
}

void restore_default_crash_actions() noexcept {
    // Through the kernel, bypassing any sanitizer's wrapper: the next
    // delivery really ends the process.
    crash_sys::kernel_sigaction const default_action{SIG_DFL, 0, nullptr, 0};
    for (int const signal : crash_signals) {
        crash_sys::sigaction(signal, &default_action, nullptr);
    }
}

}  // namespace corvelin::crash
