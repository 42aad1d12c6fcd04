/*
 * Tests singleton<T>, a per-type holder. create builds the object once and hands out shared
 * pointers, get returns the held one or null, and destroy drops the holder's reference while
 * copies already handed out live on. Because the holder is static per type, the fixture destroys
 * it after each test. Further tests check three things: a destructor or constructor whose logging
 * reaches back into destroy or create does not deadlock, objects still held at process exit are
 * released newest first, and get stays usable on other threads while create and destroy alternate.
 */
#include "foundation/singleton.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "foundation/log.h"

namespace corvelin {
namespace {

// alive counts live instances, so tests can tell whether destroy actually released the object.
struct module {
    explicit module(std::string name_) : name(std::move(name_)) { ++alive; }
    ~module() { --alive; }
    std::string name;
    static inline std::atomic<int> alive{0};
};

class SingletonTest : public ::testing::Test {
protected:
    // Clears the shared holder so one test's module is not seen by the next.
    void TearDown() override { singleton<module>::destroy(); }
};

TEST_F(SingletonTest, SecondCreateReturnsTheExistingModule) {
    auto first = singleton<module>::create("first");
    auto second = singleton<module>::create("second");
    EXPECT_EQ(first, second);
    // The second name is ignored and the existing module is returned unchanged.
    EXPECT_EQ(second->name, "first");
}

TEST_F(SingletonTest, DestroyEmptiesAndCreateMakesANewModule) {
    singleton<module>::destroy();  // empty: nothing happens
    EXPECT_EQ(singleton<module>::get(), nullptr);
    singleton<module>::create("a");
    EXPECT_EQ(module::alive.load(), 1);
    singleton<module>::destroy();
    EXPECT_EQ(module::alive.load(), 0);
    EXPECT_EQ(singleton<module>::create("b")->name, "b");
}

TEST_F(SingletonTest, UserCopyOutlivesDestroy) {
    auto held = singleton<module>::create("old");
    singleton<module>::destroy();
    EXPECT_EQ(singleton<module>::get(), nullptr);
    EXPECT_EQ(held->name, "old");
    auto fresh = singleton<module>::create("new");
    // Two instances are live: the old one kept by held and the new one in the holder.
    EXPECT_EQ(module::alive.load(), 2);
    held.reset();
    EXPECT_EQ(module::alive.load(), 1);
    EXPECT_EQ(fresh->name, "new");
}

TEST_F(SingletonTest, FailedConstructionLeavesTheHolderEmpty) {
    struct throwing {
        throwing() { throw std::runtime_error("no"); }
    };
    // The exception reaches the caller, and no half-made object is stored.
    EXPECT_THROW(singleton<throwing>::create(), std::runtime_error);
    EXPECT_EQ(singleton<throwing>::get(), nullptr);
}

// A module's destructor logs; the host's log callback answers by shutting
// the module down again. The destructor still finishes before destroy returns.
TEST_F(SingletonTest, DestructorThatReachesTheHostCanReenterDestroy) {
    struct logging_module {
        ~logging_module() { log::global_log.log(log::info, "module stopped"); }
    };
    std::atomic<bool> destroyed{false};
    // Info severity lets the destructor's message reach the callback, which then calls destroy
    // again from inside the first destroy.
    log::set_severity(CVL_LOG_INFO);
    log::set_callback([](cvl_log_severity, char const*) { singleton<logging_module>::destroy(); });
    singleton<logging_module>::create();
    // Runs on its own thread so that a deadlock shows up as a missed deadline instead of hanging
    // the test run.
    std::thread host([&] {
        singleton<logging_module>::destroy();
        destroyed = true;
    });
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!destroyed.load() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Callback and severity are reset before any failure is reported, so later tests start from
    // the default logging state.
    log::set_callback({});
    log::set_severity(static_cast<cvl_log_severity>(0));
    if (!destroyed.load()) {
        // A deadlocked thread cannot be joined, so it is detached and left behind.
        host.detach();
        FAIL() << "destroy deadlocked on its own lock";
    }
    host.join();
    EXPECT_EQ(singleton<logging_module>::get(), nullptr);
}

struct announcing_module {
    announcing_module() {
        ++alive;
        log::global_log.log(log::info, "module started");
    }
    ~announcing_module() { --alive; }
    static inline std::atomic<int> alive{0};
};

// A module's constructor logs; the host's log callback answers by asking for
// the module itself. Exactly one module is kept, and nothing deadlocks.
TEST_F(SingletonTest, ConstructorThatReachesTheHostCanReenterCreate) {
    std::atomic<bool> reentered{false};
    std::atomic<bool> created{false};
    log::set_severity(CVL_LOG_INFO);
    log::set_callback([&](cvl_log_severity, char const*) {
        // exchange lets only the first log line re-enter create. Without it, every nested
        // construction would log and re-enter again.
        if (!reentered.exchange(true)) {
            singleton<announcing_module>::create();
        }
    });
    std::shared_ptr<announcing_module> returned;
    std::thread host([&] {
        returned = singleton<announcing_module>::create();
        created = true;
    });
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!created.load() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    log::set_callback({});
    log::set_severity(static_cast<cvl_log_severity>(0));
    if (!created.load()) {
        host.detach();
        FAIL() << "create deadlocked on its own lock";
    }
    host.join();
    EXPECT_EQ(returned, singleton<announcing_module>::get());
    // One instance is live after both creates, and it is the one returned to the host thread.
    EXPECT_EQ(announcing_module::alive.load(), 1);
    returned.reset();
    singleton<announcing_module>::destroy();
    EXPECT_EQ(announcing_module::alive.load(), 0);
}

// Two modules, either of which may be made first; the newer one needs the
// older one until its destructor has run.
struct module_a {
    module_a();
    ~module_a();
};
struct module_b {
    module_b();
    ~module_b();
};
// Records which module was made first. A destructor ends the process with code 3 when the older
// module is already gone as the newer one is destroyed, which fails the expected exit code 0.
char made_first = ' ';
bool a_alive = false;
bool b_alive = false;
module_a::module_a() { a_alive = true; }
module_b::module_b() { b_alive = true; }
module_a::~module_a() {
    a_alive = false;
    if (made_first == 'b' && !b_alive) {
        // _Exit ends the process at once, skipping any later destructors, so the wrong order is
        // reported instead of masked.
        std::_Exit(3);
    }
}
module_b::~module_b() {
    b_alive = false;
    if (made_first == 'a' && !a_alive) {
        std::_Exit(3);
    }
}

// A process that ends without a shutdown releases its modules newest first,
// whatever order the holders themselves are torn down in.
TEST(SingletonUnload, ModulesStillHeldAtExitAreReleasedNewestFirst) {
    // The threadsafe style runs each death test in a freshly started process, so the globals start
    // at their initial values for each case.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (char const first : {'a', 'b'}) {
        EXPECT_EXIT(
            {
                made_first = first;
                if (first == 'a') {
                    // In order a then b, b is the newer module and must be released while a is
                    // still alive.
                    singleton<module_a>::create();
                    singleton<module_b>::create();
                } else {
                    singleton<module_b>::create();
                    singleton<module_a>::create();
                }
                std::exit(0);
            },
            ::testing::ExitedWithCode(0), "")
            << "made first: " << first;
    }
}

// Readers on other threads while the interface creates and destroys.
TEST_F(SingletonTest, ConcurrentReadersDuringCreateAndDestroy) {
    std::atomic<bool> stop{false};
    std::atomic<long> seen{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 4; ++i) {
        readers.emplace_back([&] {
            while (!stop.load()) {
                // get hands back a shared pointer, so a reader keeps its module alive even if
                // destroy runs meanwhile.
                if (auto m = singleton<module>::get()) {
                    // The name length is summed only so that the module is used.
                    seen += static_cast<long>(m->name.size());
                }
            }
        });
    }
    for (int round = 0; round < 5000; ++round) {
        singleton<module>::create("module");
        singleton<module>::destroy();
    }
    stop = true;
    for (auto& r : readers) {
        r.join();
    }
    // Once all readers have dropped their pointers, no instance is left alive.
    EXPECT_EQ(module::alive.load(), 0);
}

}  // namespace
}  // namespace corvelin
