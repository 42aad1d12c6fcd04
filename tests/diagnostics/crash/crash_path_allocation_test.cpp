// The crash-path functions must not allocate: a crash may interrupt the
// allocator itself. Counted through an interposed malloc, which sanitizer
// builds cannot have.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <future>

#include <fcntl.h>
#include <unistd.h>

#include "config/settings.h"
#include "diagnostics/hardware_report.h"
#include "diagnostics/shared_mem.h"
#include "diagnostics/system_info.h"
#include "foundation/error.h"
#include "support/scratch_dir.h"

// The glibc allocators behind malloc, calloc and realloc; the replacements below forward to them
// so that calling the C names would not recurse back into the replacements.
extern "C" void* __libc_malloc(std::size_t size);
extern "C" void* __libc_calloc(std::size_t count, std::size_t size);
extern "C" void* __libc_realloc(void* block, std::size_t size);

namespace {

// Switched on only around the crash-path calls, so allocations by gtest and by setup are not
// counted.
std::atomic<bool> counting{false};
std::atomic<int> allocations{0};

// Any thread's allocation while counting is on adds one, so a background thread allocating in that
// window also fails the test.
void count() {
    if (counting.load(std::memory_order_relaxed)) {
        allocations.fetch_add(1, std::memory_order_relaxed);
    }
}

}  // namespace

// Only acquiring memory is counted; free is left as it is.
extern "C" void* malloc(std::size_t size) {
    count();
    return __libc_malloc(size);
}

extern "C" void* calloc(std::size_t count_of, std::size_t size) {
    count();
    return __libc_calloc(count_of, size);
}

extern "C" void* realloc(void* block, std::size_t size) {
    count();
    return __libc_realloc(block, size);
}

namespace {

using namespace std::chrono_literals;
using corvelin::test::scratch_dir;

TEST(CrashPath, WritesWithoutAllocating) {
    corvelin::store_dxdiag::set(true);
    std::promise<void> ended;
    // The callback sets the promise once gathering ends, and the wait gives it ten seconds, so the
    // report writer's state exists before the crash path runs.
    corvelin::sys_info::load_hardware_info({[&ended] { ended.set_value(); }});
    ASSERT_EQ(ended.get_future().wait_for(10s), std::future_status::ready);
    corvelin::shared_mem::unix_impl module;
    module.publish_for_crash();
    module.update_additional_info("map", "harbour");

    scratch_dir dir;
    // The path and file are made before counting starts, since building the path may allocate.
    int const fd = ::open((dir / "report.txt").c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    counting.store(true);
    auto const code = corvelin::sys_info::write_hardware_report_for_crash(fd);
    auto const fields = corvelin::shared_mem::additional_info_for_crash();
    counting.store(false);
    ::close(fd);

    EXPECT_EQ(code, corvelin::error::success);
    // The std::string is built only after counting stops, so its allocation is not charged to the
    // crash path.
    EXPECT_EQ(std::string(fields.data, fields.size), R"({"map":"harbour"})");
    EXPECT_EQ(allocations.load(), 0);
    EXPECT_NE(scratch_dir::read_file(dir / "report.txt").find("USB Devices"), std::string::npos);
}

// A crash before anything else of the library asked for system facts: the
// report writer's state must already be there.
TEST(CrashPath, BeforeGatheringWritesNothingAndAllocatesNothing) {
    scratch_dir dir;
    int const fd = ::open((dir / "report.txt").c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    counting.store(true);
    auto const code = corvelin::sys_info::write_hardware_report_for_crash(fd);
    counting.store(false);
    ::close(fd);

    // With no gathering done, the writer fails and writes nothing.
    EXPECT_EQ(code, corvelin::error::hardware_report_write_failed);
    EXPECT_EQ(allocations.load(), 0);
    EXPECT_EQ(scratch_dir::read_file(dir / "report.txt"), "");
}

}  // namespace

#endif
