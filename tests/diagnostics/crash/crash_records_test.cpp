// The crash path's records (crashes under way, the crash-dump lock's holder)
// as other processes that meet this memory leave them: children made with
// vfork, which run in it until their exec, and forked children, which start
// with a copy. A record names a process as well as a thread, so that no id
// the system hands out later makes it pass for a crash of this process.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>

#include "diagnostics/crash/crash_dump_lock.h"
#include "diagnostics/crash/crash_task.h"
#include "diagnostics/crash/crash_under_way.h"
#include "diagnostics/crash/thread_record.h"

namespace {

namespace crash_dump_lock = corvelin::crash_dump_lock;
namespace crash_under_way = corvelin::crash_under_way;
namespace crash_task = corvelin::crash_task;
namespace thread_record = corvelin::thread_record;

// The crash-dump lock, for the calling thread.
crash_dump_lock::outcome acquire(std::uint64_t timeout_ns) {
    return crash_dump_lock::acquire(crash_task::current(), timeout_ns);
}

// Runs `step` in a child made with vfork (this memory, the parent held
// until the child ends) and reaps it; the child's id.
pid_t in_vfork_child(void (*step)()) {
    alignas(16) static unsigned char stack[256 * 1024];
    auto const body = [](void* raw_step) {
        reinterpret_cast<void (*)()>(raw_step)();
        return 0;
    };
    pid_t const child = clone(body, stack + sizeof stack, CLONE_VM | CLONE_VFORK | SIGCHLD,
                              reinterpret_cast<void*>(step));
    waitpid(child, nullptr, __WALL);
    return child;
}

void enter_a_crash() { crash_under_way::enter(SIGSEGV); }

void take_the_lock() { acquire(0); }

// A thread of this process given the id `wanted`, which waits until told to
// end; writing the kernel's last id takes root, and another process may
// take the id first.
class thread_with_id {
public:
    explicit thread_with_id(pid_t wanted) {
        for (int attempt = 0; attempt < 1000 && !got_it_; ++attempt) {
            if (!hand_out_next(wanted)) {
                return;
            }
            std::atomic<pid_t> id{0};
            end_ = false;
            thread_ = std::thread([this, &id] {
                id = static_cast<pid_t>(syscall(SYS_gettid));
                while (!end_) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            });
            while (id == 0) {
                std::this_thread::yield();
            }
            got_it_ = id == wanted;
            if (!got_it_) {
                end_ = true;
                thread_.join();
            }
        }
    }
    ~thread_with_id() {
        end_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
    }

    bool got_it() const { return got_it_; }

private:
    static bool hand_out_next(pid_t wanted) {
        FILE* const last = std::fopen("/proc/sys/kernel/ns_last_pid", "w");
        if (last == nullptr) {
            return false;
        }
        bool const written = std::fprintf(last, "%d", static_cast<int>(wanted) - 1) > 0;
        return std::fclose(last) == 0 && written;
    }

    std::thread thread_;
    std::atomic<bool> end_{false};
    bool got_it_ = false;
};

// Children crash in this memory and end without leaving their records
// (killed mid-crash, as a stuck log callback is): a record never counts,
// even once a thread of this process has the child's id.
TEST(CrashRecords, ThoseOfAnEndedChildNeverCountWhateverThreadHasItsId) {
    pid_t const child = in_vfork_child(&enter_a_crash);
    EXPECT_EQ(crash_under_way::signal(), 0);
    thread_with_id const reused(child);
    if (!reused.got_it()) {
        GTEST_SKIP() << "cannot hand out id " << child << " again";
    }
    EXPECT_EQ(crash_under_way::signal(), 0);
}

// Records of hundreds of such children give way to a crash of this process,
// which counts until it ends: the table never fills up for good.
TEST(CrashRecords, ThoseOfEndedChildrenGiveWay) {
    for (int i = 0; i < 200; ++i) {
        in_vfork_child(&enter_a_crash);
    }
    EXPECT_EQ(crash_under_way::signal(), 0);
    {
        crash_under_way::scope const report(SIGUSR2);
        EXPECT_EQ(crash_under_way::signal(), SIGUSR2);
    }
    EXPECT_EQ(crash_under_way::signal(), 0);
}

// A child that took the lock in this memory and ended holding it holds
// nothing, even once a thread of this process has its id.
TEST(CrashRecords, ALockHeldByAnEndedChildIsFreeWhateverThreadHasItsId) {
    pid_t const child = in_vfork_child(&take_the_lock);
    thread_with_id const reused(child);
    if (!reused.got_it()) {
        GTEST_SKIP() << "cannot hand out id " << child << " again";
    }
    EXPECT_EQ(acquire(200000000), crash_dump_lock::outcome::acquired);
    EXPECT_EQ(acquire(0), crash_dump_lock::outcome::held_by_this_thread);
    crash_dump_lock::release();
}

// A child forked while a thread of its parent holds the lock (a report under
// way) has the memory but not the thread: it takes the lock at once. The
// child is made by the raw system call, so no fork handler helps it.
TEST(CrashRecords, AForkedChildTakesALockItsParentHolds) {
    ASSERT_EQ(acquire(0), crash_dump_lock::outcome::acquired);
    pid_t const child = static_cast<pid_t>(syscall(SYS_clone, SIGCHLD, 0, 0, 0, 0));
    if (child == 0) {
        bool const took = acquire(200000000) == crash_dump_lock::outcome::acquired;
        syscall(SYS_exit_group, took ? 0 : 1);
    }
    ASSERT_GT(child, 0);
    int status = -1;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    crash_dump_lock::release();
}

// A record names its thread's start, the 22nd field of the thread's line
// under /proc, counted after the name, which the thread sets itself: a name
// with parentheses and numbers of its own changes nothing.
TEST(CrashRecords, AThreadsStartIsReadWhateverItsName) {
    for (char const* name : {"worker", "a) Z 1 2 3 4 5", ") ) ) ) ) ) ) )", "(x) (y) R"}) {
        SCOPED_TRACE(name);
        std::atomic<pid_t> id{0};
        std::atomic<bool> end{false};
        std::thread named([&] {
            pthread_setname_np(pthread_self(), name);
            id = static_cast<pid_t>(syscall(SYS_gettid));
            while (!end) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        while (id == 0) {
            std::this_thread::yield();
        }
        std::ifstream stat_file("/proc/self/task/" + std::to_string(id) + "/stat");
        std::string const line{std::istreambuf_iterator<char>(stat_file), std::istreambuf_iterator<char>()};
        std::istringstream fields(line.substr(line.rfind(')') + 2));
        std::string field;
        for (int number = 3; number <= 22; ++number) {
            fields >> field;
        }
        thread_record::record const read = thread_record::read(getpid(), id);
        end = true;
        named.join();
        EXPECT_EQ(read.found, thread_record::state::running);
        ASSERT_TRUE(read.start_read);
        EXPECT_EQ(std::to_string(read.start), field) << line;
    }
}

}  // namespace
