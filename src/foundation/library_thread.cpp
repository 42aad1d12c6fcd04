/*
 * Keeps a per-thread flag, set while a library_thread object lives on that thread, for
 * on_library_thread to report.
 */
#include "foundation/library_thread.h"

namespace corvelin {

namespace {

thread_local bool started_by_library = false;

}  // namespace

library_thread::library_thread() noexcept { started_by_library = true; }

library_thread::~library_thread() { started_by_library = false; }

bool on_library_thread() noexcept { return started_by_library; }

}  // namespace corvelin
