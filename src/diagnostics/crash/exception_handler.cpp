#include "diagnostics/crash/exception_handler.h"

#include <dirent.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "diagnostics/crash/crash_descriptor_reserve.h"
#include "diagnostics/crash/crash_dump_lock.h"
#include "diagnostics/crash/crash_end.h"
#include "diagnostics/crash/crash_exit_guard.h"
#include "diagnostics/crash/crash_files.h"
#include "diagnostics/crash/crash_fork_child.h"
#include "diagnostics/crash/crash_log.h"
#include "diagnostics/crash/crash_stack.h"
#include "diagnostics/crash/crash_syscalls.h"
#include "diagnostics/crash/crash_time.h"
#include "diagnostics/crash/crash_under_way.h"
#include "foundation/signal_stack.h"

namespace corvelin::crash {

namespace {

constexpr int crash_signals[] = {SIGSEGV, SIGABRT, SIGFPE, SIGILL, SIGBUS, SIGTRAP};
constexpr std::size_t crash_signal_count = sizeof(crash_signals) / sizeof(crash_signals[0]);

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

char const* reason_text(int error) noexcept {
    char const* const reason = error != 0 ? strerrordesc_np(error) : nullptr;
    return reason != nullptr ? reason : "unknown error";
}

// Why the other threads could not be stopped, as the crash log says it.
void describe_stop(crash_text_utils::fixed_text<256>& out, thread_capture::dump_result const& result,
                   pid_t process_id) noexcept {
    switch (result.stop) {
        case thread_stopper::outcome::refused:
            out.append("tracing refused: ").append(reason_text(result.stop_error));
            break;
        case thread_stopper::outcome::unlisted:
            out.append("cannot list them: /proc/").append_number(process_id).append("/task: ");
            out.append(reason_text(result.stop_error));
            break;
        default:
            if (result.stop_error != 0) {
                out.append("no helper process: ").append(reason_text(result.stop_error));
            } else {
                out.append("tracing failed");
            }
            break;
    }
}

// Logs what the dump lacks and why; answers whether it is whole.
dump_outcome report(thread_capture::dump_result const& result, minidump::omissions const& omitted,
                    pid_t process_id) noexcept {
    if (result.written == thread_capture::outcome::failed) {
        crash_log::add(log::error, {"The minidump could not be written: ", reason_text(result.write_error)});
        return dump_outcome::failed;
    }
    bool whole = result.written == thread_capture::outcome::all_threads;
    if (whole && result.threads_in_dump < result.threads_in_process) {
        // Threads past the room a dump has, or that could not be stopped
        // (an uninterruptible wait): the dump is not the whole process.
        crash_text_utils::fixed_text<160> counts;
        counts.append("The minidump holds ")
            .append_number(static_cast<std::int64_t>(result.threads_in_dump))
            .append(" of the process's ")
            .append_number(static_cast<std::int64_t>(result.threads_in_process))
            .append(" threads (room for ")
            .append_number(static_cast<std::int64_t>(thread_capture::arena::max_threads))
            .append("; the others could not be stopped or did not fit)");
        crash_log::add(log::warning, {counts.c_str()});
        whole = false;
    }
    if (result.written == thread_capture::outcome::crashing_thread_only && result.write_error != 0) {
        crash_log::add(log::warning, {"The minidump of every thread could not be written (",
                                      reason_text(result.write_error), "); the minidump holds the crashing thread only"});
    } else if (result.written == thread_capture::outcome::crashing_thread_only) {
        crash_text_utils::fixed_text<256> why;
        describe_stop(why, result, process_id);
        crash_log::add(log::warning, {"Could not stop the other threads of the process (", why.c_str(),
                                      "); the minidump holds the crashing thread only"});
    }
    if (omitted.memory_map_error != 0) {
        crash_text_utils::fixed_text<64> maps;
        maps.append("/proc/").append_number(process_id).append("/");
        if (omitted.files_thread != 0) {
            maps.append("task/").append_number(omitted.files_thread).append("/");
        }
        maps.append("maps");
        crash_log::add(log::warning, {"The minidump holds no module list and no memory map: cannot read ", maps.c_str(),
                                      ": ", reason_text(omitted.memory_map_error)});
        whole = false;
    }
    if (omitted.memory_error != 0) {
        crash_log::add(log::warning, {"The minidump holds no stack memory and no module list: the process's memory "
                                      "could not be read (process_vm_readv: ",
                                      reason_text(omitted.memory_error), ")"});
        whole = false;
    }
    return whole ? dump_outcome::whole : dump_outcome::incomplete;
}

struct signal_crash {
    exception_handler* handler;
    int signal;
    siginfo_t* info;
    void* context;
};

void handle_on_crash_stack(void* raw_crash) {
    signal_crash const& crash = *static_cast<signal_crash const*>(raw_crash);
    crash_time::begin();
    crash.handler->handle_signal(crash.signal, crash.info, crash.context);
    // A fault in the host's log callback now ends the process too. The
    // lock stays held: no other thread writes a dump from here on.
    restore_default_crash_actions();
    crash_log::deliver(crash.signal);
}

// Runs on whatever stack the crash came in on: it takes little of it.
void on_crash_signal(int signal, siginfo_t* info, void* context) {
    int const saved_errno = errno;
    // First of all, so that the process's exit or a teardown on another
    // thread waits for this crash; the handler is picked only then, and a
    // teardown leaves the one picked alone while the crash lasts. The crash
    // ends the process: it stays under way.
    crash_task::id const self = crash_under_way::enter(signal);
    exception_handler* const handler = installed_handler.load();
    // A thread that crashes while another one writes the dump waits for the
    // process to end. Any other outcome is a fault of this very thread
    // during crash handling, or a dump that never ends: the signal ends the
    // process.
    bool const acquired = handler != nullptr && crash_dump_lock::acquire(self, crash_dump_lock::second_crash_wait_ns) ==
                                                    crash_dump_lock::outcome::acquired;
    if (acquired) {
        signal_crash crash{handler, signal, info, context};
        crash_stack::run(&handle_on_crash_stack, &crash);
    }
    end_by_signal(signal);
    // A child made with vfork ends alone: its hold and its record would stay
    // in its parent's memory until a later crash finds them left behind.
    if (crash_fork_child::runs_in_parents_memory()) {
        if (acquired) {
            crash_dump_lock::release();
        }
        crash_under_way::leave(self, signal);
    }
    errno = saved_errno;
}

}  // namespace

minidump_descriptor::minidump_descriptor(std::string const& directory) { directory_.append(directory.c_str()); }

exception_handler::exception_handler(minidump_descriptor const& descriptor, minidump_callback callback,
                                     void* callback_context, bool install_handlers)
    : descriptor_(descriptor),
      arguments_and_environment_(minidump::arguments_and_environment()),
      callback_(callback),
      callback_context_(callback_context),
      arena_(thread_capture::reserve()) {
    folder_error_ = descriptor_.directory_.truncated() ? ENAMETOOLONG : -crash_files::create_folders(descriptor_.directory());
    if (folder_error_ == 0) {
        remove_unfinished_dumps(descriptor_.directory());
    }
    crash_descriptor_reserve::hold();
    crash_exit_guard::install();
    crash_fork_child::install();
    bool const stack_reserved = crash_stack::reserve();
    if (!install_handlers || arena_ == nullptr || !stack_reserved) {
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
    if (retire()) {
        thread_capture::release(arena_);
        crash_descriptor_reserve::release();
    }
}

bool exception_handler::retire() noexcept {
    if (handlers_installed_) {
        // A hook the host installed over the library's handler stays.
        for (std::size_t i = 0; i < crash_signal_count; ++i) {
            struct sigaction current {};
            if (sigaction(crash_signals[i], nullptr, &current) == 0 && (current.sa_flags & SA_SIGINFO) != 0 &&
                current.sa_sigaction == &on_crash_signal) {
                sigaction(crash_signals[i], &previous_actions[i], nullptr);
            }
        }
        installed_handler.store(nullptr);
        handlers_installed_ = false;
    }
    return crash_exit_guard::settle_crashes_before_teardown();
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
        return -ENAMETOOLONG;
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
    int fd = -EEXIST;
    for (int attempt = 0; attempt < max_name_attempts; ++attempt) {
        if (!next_dump_name()) {
            fd = -ENAMETOOLONG;
            break;
        }
        unfinished_path_.clear();
        unfinished_path_.append(descriptor_.path()).append(unfinished_suffix);
        if (unfinished_path_.truncated()) {
            fd = -ENAMETOOLONG;
            break;
        }
        fd = crash_files::create_exclusive(unfinished_path_.c_str());
        if (fd >= 0) {
            return fd;
        }
        if (fd != -EEXIST) {
            break;
        }
    }
    descriptor_.path_.clear();
    unfinished_path_.clear();
    return fd;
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
    crash_descriptor_reserve::release();
    crash_files::file_size_signal_ignored const size_limit_fails_writes;
    dump_outcome outcome = dump_outcome::failed;
    int const fd = arena_ != nullptr ? create_dump_file() : -ENOMEM;
    if (fd < 0) {
        crash_log::add(log::error,
                       {"The minidump could not be created in ", descriptor_.directory(), ": ", reason_text(-fd)});
    } else {
        minidump::crash_facts& facts = arena_->facts;
        facts.process_id = crash_sys::getpid();
        facts.thread_id = crash_sys::gettid();
        facts.signal = static_cast<std::uint32_t>(signal);
        facts.signal_code = info != nullptr ? static_cast<std::uint32_t>(info->si_code) : 0;
        facts.fault_address = info != nullptr ? reinterpret_cast<std::uint64_t>(info->si_addr) : 0;
        facts.arguments_and_environment = arguments_and_environment_;
        if (context != nullptr) {
            minidump::context_from_signal(*static_cast<ucontext_t const*>(context), facts.context);
        } else {
            crash_text_utils::zero_bytes(&facts.context, sizeof(facts.context));
        }
        thread_capture::dump_result const result = thread_capture::write_dump(*arena_, fd);
        outcome = report(result, arena_->workspace.omitted, facts.process_id);
        int const named = outcome != dump_outcome::failed ? name_dump_file(fd) : 0;
        if (named != 0) {
            crash_log::add(log::error,
                           {"The minidump could not be given its name in ", descriptor_.directory(), ": ", reason_text(-named)});
            outcome = dump_outcome::failed;
        }
        crash_sys::close(fd);
        // A dump cut short is no dump: it is not left behind.
        if (outcome == dump_outcome::failed && !unfinished_path_.empty()) {
            crash_sys::unlink(unfinished_path_.c_str());
        }
        // The callback gives the dump its final name, still before any
        // other thread runs again.
        bool const handled = call_back(outcome);
        // Past the library's last code at exit, the exiting thread would
        // end the process with exit's status: the threads stay stopped
        // until a crash ends it by its signal (the stopper lets them go on
        // its own after 5 s). A report lets them go: the host goes on.
        if (!crash_exit_guard::exit_past_library_code() || !crash_end::is_crash_signal(signal)) {
            thread_capture::let_threads_go(*arena_);
        }
        return handled;
    }
    return call_back(outcome);
}

bool exception_handler::call_back(dump_outcome outcome) noexcept {
    return callback_ != nullptr ? callback_(descriptor_, callback_context_, outcome) : outcome != dump_outcome::failed;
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
