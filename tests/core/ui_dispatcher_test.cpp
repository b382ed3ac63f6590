/*
 * Checks that work handed to the dispatcher from any thread runs later, in order, on the thread
 * that pumps events, and that an entry which throws does not stop those behind it. Two routes are
 * covered: the enqueue_ui queue, emptied by a drain that start keeps repeating or that is called
 * directly, and post with post_delayed, which need no start. A shared recorder notes the order and
 * thread of each entry.
 */
#include "core/ui_dispatcher.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>
#include "support/event_loop.h"

namespace tavaro {
namespace {

// The lock allows add and size to be called from different threads; the tests read the vectors
// directly only once the expected entries have run.
struct Recorder {
    std::mutex mutex;
    std::vector<int> order;
    std::vector<std::thread::id> threads;
    void add(int v) {
        std::lock_guard lock(mutex);
        order.push_back(v);
        threads.push_back(std::this_thread::get_id());
    }
    std::size_t size() {
        std::lock_guard lock(mutex);
        return order.size();
    }
};

TEST(UiDispatcher, queue_runs_in_order_on_the_ui_thread_and_skips_failures) {
    UiDispatcher dispatcher;
    Recorder rec;
    const auto ui_thread = std::this_thread::get_id();

    // Entries queued before the first drain are kept for it.
    dispatcher.enqueue_ui([&] { rec.add(0); });
    std::thread producer([&] {
        for (int i = 1; i <= 50; ++i) {
            if (i == 10) {
                // Queued between 9 and 10 and records nothing, so the 52 entries leave 51 records,
                // 0 to 50.
                dispatcher.enqueue_ui([] { throw std::runtime_error("boom"); });
            }
            dispatcher.enqueue_ui([&, i] { rec.add(i); });
        }
    });
    producer.join();
    EXPECT_EQ(rec.size(), 0u);  // nothing runs on the posting thread or before a drain
    dispatcher.start();
    ASSERT_TRUE(test::pump_until([&] { return rec.size() == 51; }));

    for (int i = 0; i <= 50; ++i) {
        EXPECT_EQ(rec.order[static_cast<std::size_t>(i)], i);
        EXPECT_EQ(rec.threads[static_cast<std::size_t>(i)], ui_thread);
    }
}

TEST(UiDispatcher, entries_added_during_a_drain_run_in_that_drain) {
    UiDispatcher dispatcher;
    Recorder rec;
    dispatcher.enqueue_ui([&] {
        rec.add(1);
        dispatcher.enqueue_ui([&] { rec.add(2); });
    });
    // One direct call without start: the entry queued by the first entry must be picked up before
    // this returns.
    dispatcher.drain_ui_events();
    EXPECT_EQ(rec.order, (std::vector<int>{1, 2}));
}

TEST(UiDispatcher, the_drain_keeps_running) {
    UiDispatcher dispatcher;
    Recorder rec;
    dispatcher.start();
    for (int round = 0; round < 3; ++round) {
        dispatcher.enqueue_ui([&, round] { rec.add(round); });
        // Waiting in each round lets the queue run empty, so a drain that ran only once would fail
        // in a later round.
        ASSERT_TRUE(
            test::pump_until([&] { return rec.size() == static_cast<std::size_t>(round + 1); }));
    }
}

TEST(UiDispatcher, posts_from_workers_arrive_in_order_and_never_inline) {
    UiDispatcher dispatcher;
    Recorder rec;
    const auto ui_thread = std::this_thread::get_id();
    dispatcher.post([&] { rec.add(0); });
    EXPECT_EQ(rec.size(), 0u);  // not run inside post()
    std::thread worker([&] {
        for (int i = 1; i <= 20; ++i) {
            dispatcher.post([&, i] {
                if (i == 5) {
                    throw std::runtime_error("boom");
                }
                rec.add(i);
            });
        }
        // The worker has ended before events are pumped, so delivery must not depend on the
        // posting thread still being alive.
        dispatcher.post_delayed(30, [&] { rec.add(100); });
    });
    worker.join();
    // 0, the 19 values left of 1 to 20 without 5, and the delayed 100 make 21.
    ASSERT_TRUE(test::pump_until([&] { return rec.size() == 21; }));
    std::vector<int> expected{0};
    for (int i = 1; i <= 20; ++i) {
        if (i != 5) {
            expected.push_back(i);
        }
    }
    expected.push_back(100);
    EXPECT_EQ(rec.order, expected);
    for (const auto& id : rec.threads) {
        EXPECT_EQ(id, ui_thread);
    }
}

}  // namespace
}  // namespace tavaro
