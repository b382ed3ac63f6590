// The pool that owns the application's background threads.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/worker_pool.h"

using namespace tavaro;
using namespace std::chrono_literals;

TEST(WorkerPoolTest, runs_jobs_side_by_side_up_to_its_size_and_in_order_with_one_thread) {
    // Two jobs that each wait for the other: they finish only side by side.
    WorkerPool pool("side by side", 2);
    std::promise<void> first_in, second_in;
    auto first_seen = first_in.get_future().share();
    auto second_seen = second_in.get_future().share();
    std::atomic<int> done{0};
    // Each job announces itself before it waits. With one thread the first would time out after 5
    // s and the second would then find first_in already set, so done would be 1, not 2.
    ASSERT_TRUE(pool.post([&] {
        first_in.set_value();
        if (second_seen.wait_for(5s) == std::future_status::ready) {
            ++done;
        }
    }));
    ASSERT_TRUE(pool.post([&] {
        second_in.set_value();
        if (first_seen.wait_for(5s) == std::future_status::ready) {
            ++done;
        }
    }));
    ASSERT_TRUE(pool.wait_idle(10s));
    EXPECT_EQ(done.load(), 2);

    WorkerPool serial("serial", 1);
    std::mutex mutex;
    std::vector<int> order;
    for (int i = 0; i < 50; ++i) {
        // i is copied because the job may run after the loop has moved on.
        ASSERT_TRUE(serial.post([&, i] {
            std::lock_guard lock(mutex);
            order.push_back(i);
        }));
    }
    ASSERT_TRUE(serial.wait_idle(10s));
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(order.at(static_cast<std::size_t>(i)), i);
    }
}

TEST(WorkerPoolTest, shutting_down_finishes_what_is_queued_and_then_takes_nothing) {
    std::atomic<int> ran{0};
    std::vector<std::string> failures;
    std::promise<void> release;
    auto released = release.get_future().share();
    {
        WorkerPool pool("closing", 1, [&](const std::string& what) { failures.push_back(what); });
        // Holds the only thread, so the three counting jobs stay queued until the release. Its
        // exception must reach the callback and leave the pool able to run them.
        ASSERT_TRUE(pool.post([&] {
            released.wait();
            throw std::runtime_error("the disk is full");
        }));
        for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE(pool.post([&] { ++ran; }));
        }
        // A job still running: not idle within the limit.
        EXPECT_FALSE(pool.idle());
        EXPECT_FALSE(pool.wait_idle(50ms));
        // Has to come before shut_down, which finishes the queued work and would otherwise wait
        // forever for this job.
        release.set_value();
        pool.shut_down();
        EXPECT_TRUE(pool.idle());
        // Adding 100 makes a job that ran by mistake visible: ran would be 103, not 3.
        EXPECT_FALSE(pool.post([&] { ran += 100; }));
        pool.shut_down();  // again: nothing to do
    }
    EXPECT_EQ(ran.load(), 3);
    EXPECT_EQ(failures, std::vector<std::string>{"closing: the disk is full"});
}

TEST(WorkerPoolTest, the_destructor_joins_a_job_that_holds_references_into_its_owner) {
    std::atomic<bool> finished{false};
    {
        std::string owned = "still here";
        // Declared after owned, so destroyed first: the destructor must wait for the job while the
        // string still exists. The job's sleep makes it likely that the scope ends before the job
        // does.
        WorkerPool pool("owner", 4);
        ASSERT_TRUE(pool.post([&] {
            std::this_thread::sleep_for(100ms);
            finished = owned == "still here";
        }));
    }
    EXPECT_TRUE(finished.load());
}
