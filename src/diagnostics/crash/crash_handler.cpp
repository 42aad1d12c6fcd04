#include "diagnostics/crash/crash_handler.h"

#include <string.h>

#include <atomic>

#include "diagnostics/crash/crash_descriptor_reserve.h"
#include "diagnostics/crash/crash_dump_lock.h"
#include "diagnostics/crash/crash_end.h"
#include "diagnostics/crash/crash_exit_guard.h"
#include "diagnostics/crash/crash_files.h"
#include "diagnostics/crash/crash_log.h"
#include "diagnostics/crash/crash_stack.h"
#include "diagnostics/crash/crash_syscalls.h"
#include "diagnostics/crash/crash_text.h"
#include "diagnostics/crash/crash_time.h"
#include "diagnostics/crash/crash_under_way.h"
#include "diagnostics/crash/own_memory.h"
#include "diagnostics/hardware_report.h"
#include "diagnostics/shared_mem.h"
#include "foundation/error.h"
#include "foundation/log.h"
#include "foundation/private_files.h"
#include "foundation/signal_safe_text.h"

namespace corvelin::crash_handler {

namespace {

using crash_text_utils::path_text;

char const* const corvelin_minidump_name = "UE4Minidump.dmp";
char const* const additional_info_file_name = "/additional_info.json";
char const* const hardware_report_file_name = "DxDiagOutput.txt";

// The trailing shadow-stack words of a context are not the host's to give.
constexpr std::size_t shadow_stack_bytes = 32;

signal_safe_text<crash_text_utils::path_capacity> side_file_folder;
// The exception handler of the installed crash handler.
std::atomic<crash::exception_handler*> installed_crash_handler{nullptr};

// Set by the thread that holds the crash-dump lock only.
char side_file_folder_copy[crash_text_utils::path_capacity];

// Writes the additional-information fields, rendered beforehand, as they
// stand. Plain concatenation: a folder with a trailing solidus gives a
// doubled one, which the file system takes.
error::code dump_additional_info(char const* folder) noexcept {
    crash_text const json = shared_mem::additional_info_for_crash();
    if (json.data == nullptr) {
        return error::missing_shared_memory_manager;
    }
    path_text path;
    path.append(folder).append(additional_info_file_name);
    if (path.truncated()) {
        return error::success;
    }
    // A file cut short (a full disk, a size limit) is not left in its place.
    crash_files::replacement_file file(path.c_str());
    if (file.fd() >= 0 && private_files::write_all(file.fd(), json.data, json.size)) {
        file.commit();
    }
    return error::success;
}

error::code dump_hardware_info_to_file(char const* folder) noexcept {
    path_text path;
    crash_files::join(path, folder, hardware_report_file_name);
    error::code result = error::hardware_report_write_failed;
    bool placed = false;
    if (!path.truncated()) {
        // Before gathering has ended the report is left empty.
        crash_files::replacement_file file(path.c_str());
        if (file.fd() >= 0) {
            result = sys_info::write_hardware_report_for_crash(file.fd());
            placed = file.commit() == 0;
        }
    }
    if (!placed) {
        crash_log::add(log::warning, {"Failed to dump to file...\ntarget path: ", path.c_str()});
        result = error::hardware_report_write_failed;
    }
    if (result != error::success) {
        crash_text_utils::fixed_text<16> number;
        number.append_number(result);
        crash_log::add(log::error, {"Failure to dump hardware info with code ", number.c_str()});
    }
    return result;
}

// Gives the dump just written its fixed name in the same folder.
bool dump_callback(crash::minidump_descriptor const& descriptor, void* /*context*/, crash::dump_outcome outcome) {
    if (outcome == crash::dump_outcome::failed) {
        crash_log::add(log::info, {"dumping callback failed"});
        return false;
    }
    char const* const source = descriptor.path();
    std::size_t folder_size = crash_text_utils::length(source);
    while (folder_size > 0 && source[folder_size - 1] != '/') {
        --folder_size;
    }
    path_text target;
    target.append(source, folder_size).append(corvelin_minidump_name);
    int const renamed = target.truncated() ? -ENAMETOOLONG : crash_sys::rename(source, target.c_str());
    if (renamed != 0) {
        char const* const reason = strerrordesc_np(-renamed);
        crash_log::add(log::warning, {"Failed to move minidump from: ", source, " to ", target.c_str(),
                                      "; reason: ", reason != nullptr ? reason : "unknown error"});
    }
    // The lines before say what an incomplete dump lacks.
    if (outcome == crash::dump_outcome::whole) {
        crash_log::add(log::info, {"dumping callback success"});
    } else {
        crash_log::add(log::warning, {"dumping callback incomplete"});
    }
    return true;
}

// The caller holds the crash-dump lock.
void write_crash_files(crash::exception_handler& writer, int signal, siginfo_t* info, ucontext_t* context) noexcept {
    crash_time::begin();
    crash_files::file_size_signal_ignored const size_limit_fails_writes;
    // An empty setting would put the files at the file-system root or in the
    // working directory: they are skipped instead.
    if (side_file_folder.copy_to(side_file_folder_copy) == 0) {
        crash_log::add(log::warning, {"No crash folder set: additional_info.json and DxDiagOutput.txt are not written"});
    } else {
        crash_files::create_folders(side_file_folder_copy);
        dump_additional_info(side_file_folder_copy);
        dump_hardware_info_to_file(side_file_folder_copy);
    }
    writer.handle_signal(signal, info, context);
}

struct host_crash {
    crash::exception_handler* writer;
    int signal;
    siginfo_t const* info;
    ucontext_t const* context;
};

// Given a host_crash, on the crash stack.
void handle_on_crash_stack(void* raw_crash) {
    host_crash const& crash = *static_cast<host_crash const*>(raw_crash);
    // The host's records may be anything: they are read in a way that
    // answers a short count instead of faulting.
    ucontext_t context;
    crash_text_utils::zero_bytes(&context, sizeof(context));
    own_memory::read(reinterpret_cast<std::uint64_t>(crash.context), &context, sizeof(context) - shadow_stack_bytes);
    siginfo_t info;
    crash_text_utils::zero_bytes(&info, sizeof(info));
    if (crash.info != nullptr) {
        own_memory::read(reinterpret_cast<std::uint64_t>(crash.info), &info, sizeof(info));
    }
    crash_descriptor_reserve::release();
    write_crash_files(*crash.writer, crash.signal, crash.info != nullptr ? &info : nullptr, &context);
    // The host's hook goes on after the files: a later crash needs the
    // reserve too.
    crash_descriptor_reserve::hold();
    crash_log::deliver(crash.signal);
}

// Under the crash-dump lock, which guards the files, the log lines' static
// buffers and the crash stack, with this exception handler or, given none,
// the installed one; false when there is none. A caller whose own thread
// already holds the lock is inside crash handling and writes nothing more.
bool handle_locked(crash::exception_handler* writer, int signal, siginfo_t const* info,
                   ucontext_t const* context) noexcept {
    // First of all, so that the process's exit or a teardown on another
    // thread waits for this crash; the handler is picked only then, and a
    // teardown keeps the one picked until the host's hook gets control back.
    crash_under_way::scope const under_way(signal);
    if (writer == nullptr) {
        writer = installed_crash_handler.load();
    }
    if (writer == nullptr) {
        return false;
    }
    if (crash_dump_lock::acquire(under_way.self(), crash_dump_lock::second_crash_wait_ns) !=
        crash_dump_lock::outcome::acquired) {
        return true;
    }
    host_crash crash{writer, signal, info, context};
    crash_stack::run(&handle_on_crash_stack, &crash);
    // Past the library's last code at exit, the hook's own end of the
    // process would come after exit's, whose status would then tell of a
    // clean quit: a crash ends it here, the other threads still stopped. A
    // report goes on, as the hook does.
    if (crash_exit_guard::exit_past_library_code() && crash_end::is_crash_signal(signal)) {
        crash_end::end_process_by(signal);
    }
    crash_dump_lock::release();
    return true;
}

}  // namespace

unix_impl::unix_impl(std::string const& crash_folder) {
    log::global_log.log(log::info, "Unix Crash Handler");
    crash::minidump_descriptor const descriptor(crash_folder);
    exception_handler_ = std::make_unique<crash::exception_handler>(descriptor, &dump_callback, nullptr, true);
    // Said now, not first at the crash: the dump of a crash before the
    // folder can be made is lost.
    if (int const error = exception_handler_->folder_error(); error != 0) {
        char const* const reason = strerrordesc_np(error);
        log::global_log.log(log::warning, "Failed to create crash folder: {}; reason: {}", crash_folder,
                            reason != nullptr ? reason : "unknown error");
    }
    crash::exception_handler* expected = nullptr;
    installed_crash_handler.compare_exchange_strong(expected, exception_handler_.get());
}

unix_impl::~unix_impl() {
    // At exit the handler stays as it stands, for a crash as the process
    // quits; exit ends everything.
    if (crash_exit_guard::process_exiting()) {
        static_cast<void>(exception_handler_.release());
        return;
    }
    crash::exception_handler* expected = exception_handler_.get();
    installed_crash_handler.compare_exchange_strong(expected, nullptr);
    if (!exception_handler_->retire()) {
        static_cast<void>(exception_handler_.release());
    }
}

bool unix_impl::handle_crash(int signal, siginfo_t const* info, ucontext_t const* context) noexcept {
    handle_locked(exception_handler_.get(), signal, info, context);
    return true;
}

bool handle_crash_with_installed_handler(int signal, siginfo_t const* info, ucontext_t const* context) noexcept {
    return handle_locked(nullptr, signal, info, context);
}

bool crash_handler_installed() noexcept { return installed_crash_handler.load() != nullptr; }

void publish_side_file_folder(std::string const& folder) { side_file_folder.store(folder); }

}  // namespace corvelin::crash_handler
