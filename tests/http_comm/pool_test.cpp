/*
 * Tests the generic object pool. Identifiers from register_object and request only grow, and
 * set_unused merely queues an identifier until check runs a release pass that erases a bounded
 * batch. request reuses released entries in the order they were marked. counted keeps a static
 * count of live instances, so a test can see when the pool drops its last shared_ptr. Other tests
 * check that logging and object destruction run with the pool's lock released, and that clear and
 * the pool's destruction release everything without a pass.
 */
#include "http_comm/pool.h"

#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "lock_probe.h"
#include "support/log_capture.h"

namespace {

using corvelin::pool;
using corvelin::test::runs_unblocked;

struct counted {
    // The count is shared by all tests; it is incremented in the constructor and decremented in
    // the destructor.
    static inline int alive = 0;
    counted() { ++alive; }
    ~counted() { --alive; }
};

void fill(pool<counted>& objects, int count) {
    for (int i = 0; i < count; ++i) {
        objects.register_object(std::make_shared<counted>());
    }
}

TEST(object_pool, identifiers_only_grow_and_marked_entries_stay_findable_until_a_pass) {
    pool<counted> objects;
    EXPECT_EQ(objects.register_object(std::make_shared<counted>()), 0u);
    EXPECT_EQ(objects.register_object(std::make_shared<counted>()), 1u);
    // Marking only queues identifier 0, so it stays findable and listed until the check pass.
    objects.set_unused(0);
    EXPECT_TRUE(objects.find_object(0).has_value());
    EXPECT_EQ(objects.get_all_object_idx_list().size(), 2u);
    objects.check();
    EXPECT_FALSE(objects.find_object(0).has_value());
    EXPECT_TRUE(objects.find_object(1).has_value());
    EXPECT_EQ(counted::alive, 1);

    // clear drops every entry, but numbering goes on from 2 rather than restarting at 0.
    objects.clear();
    EXPECT_EQ(counted::alive, 0);
    EXPECT_TRUE(objects.get_all_object_idx_list().empty());
    EXPECT_EQ(objects.register_object(std::make_shared<counted>()), 2u);
}

TEST(object_pool, marking_an_unknown_identifier_is_logged_and_changes_nothing) {
    pool<counted> objects;
    fill(objects, 1);
    corvelin::test::log_capture log;
    // Identifier 99 was never registered.
    objects.set_unused(99);
    EXPECT_TRUE(log.contains("CAN'T FIND SLOT TO FREE"));
    objects.check();
    EXPECT_TRUE(objects.find_object(0).has_value());
}

TEST(object_pool, logs_and_destroys_entries_with_its_lock_released) {
    pool<counted> objects;
    bool log_unblocked = false;
    corvelin::log::set_severity(CVL_LOG_DEBUG);
    // The callback runs while set_unused logs, and runs_unblocked probes whether a pool call made
    // from inside it gets through.
    corvelin::log::set_callback([&](cvl_log_severity, char const*) {
        log_unblocked = runs_unblocked([&] { return objects.get_all_object_idx_list().size(); });
    });
    objects.set_unused(42);
    corvelin::log::set_callback({});
    EXPECT_TRUE(log_unblocked);

    // Its destructor probes the owning pool; it runs when the pool drops the last reference, since
    // object.reset() leaves the pool as sole owner.
    struct probing {
        pool<probing>* owner = nullptr;
        bool* unblocked = nullptr;
        ~probing() {
            if (owner != nullptr) {
                *unblocked = runs_unblocked([this] { return owner->find_object(0).has_value(); });
            }
        }
    };
    for (int how = 0; how < 2; ++how) {
        pool<probing> probed;
        bool unblocked = false;
        auto object = std::make_shared<probing>();
        object->owner = &probed;
        object->unblocked = &unblocked;
        probed.register_object(object);
        std::weak_ptr<probing> const watch = object;
        object.reset();
        // Case 0 releases the entry through clear, and case 1 through a mark followed by a release
        // pass.
        if (how == 0) {
            probed.clear();
        } else {
            probed.set_unused(0);
            probed.check();
        }
        EXPECT_TRUE(watch.expired());
        EXPECT_TRUE(unblocked) << (how == 0 ? "clear" : "release pass");
    }
}

TEST(object_pool, release_passes_erase_bounded_batches) {
    struct batch_case {
        int entries;
        int queued;
        std::vector<int> erased_per_pass;
    };
    // The batch a pass erases shrinks as the pool grows: with 50 entries and 25 queued, passes
    // erase 10, 10 and then 5; with 150 entries, one per pass; with 250, two per pass.
    for (auto const& c : {batch_case{50, 25, {10, 10, 5}}, batch_case{150, 3, {1, 1, 1}},
                          batch_case{250, 5, {2, 2, 1}}}) {
        pool<counted> objects;
        fill(objects, c.entries);
        for (int id = 0; id < c.queued; ++id) {
            objects.set_unused(static_cast<std::uint64_t>(id));
        }
        std::size_t remaining = static_cast<std::size_t>(c.entries);
        for (int expected : c.erased_per_pass) {
            objects.check();
            remaining -= static_cast<std::size_t>(expected);
            EXPECT_EQ(objects.get_all_object_idx_list().size(), remaining) << c.entries << " entries";
        }
    }
}

TEST(object_pool, request_reuses_released_entries_first_in_first_out) {
    pool<counted> objects;
    // request returns the identifier and the object; the expectations below compare those objects.
    auto const first = objects.request();
    auto const second = objects.request();
    EXPECT_EQ(first.first, 0u);
    EXPECT_EQ(second.first, 1u);
    // Identifier 1 is marked before 0, so the next request returns second's object and the one
    // after returns first's.
    objects.set_unused(1);
    objects.set_unused(0);
    EXPECT_EQ(objects.request().second, second.second);
    EXPECT_EQ(objects.request().second, first.second);
    EXPECT_EQ(objects.request().first, 2u) << "nothing released: a new entry";

}

TEST(object_pool, request_after_a_pass_erased_a_twice_marked_entry_makes_a_new_one) {
    pool<counted> objects;
    for (int i = 0; i < 150; ++i) {
        objects.request();
    }
    auto const seven = objects.find_object(7);
    // Marking 2 twice queues it twice; the pass erases only the first queued copy of 2.
    objects.set_unused(2);
    objects.set_unused(2);
    objects.set_unused(7);
    objects.check();  // 150 entries: one identifier per pass
    EXPECT_FALSE(objects.find_object(2).has_value());
    // The remaining copy of 2 names an erased entry, so request makes a new entry, 150; 7 is then
    // reused with its own object, and the request after that makes 151.
    EXPECT_EQ(objects.request().first, 150u) << "the stale copy of 2 is taken and a new entry made";
    auto const reused = objects.request();
    EXPECT_EQ(reused.first, 7u);
    EXPECT_EQ(reused.second, seven->second);
    EXPECT_EQ(objects.request().first, 151u);
}

// The entry marked unused waits for the check thread's pass, ten seconds
// on; the destruction releases it with the rest.
TEST(object_pool, destruction_releases_everything_without_waiting_for_a_pass) {
    {
        pool<counted> objects;
        fill(objects, 5);
        objects.set_unused(1);
        // The pool's destruction alone must bring the count back to zero.
        EXPECT_EQ(counted::alive, 5) << "no pass has run yet";
    }
    EXPECT_EQ(counted::alive, 0);
}

}  // namespace
