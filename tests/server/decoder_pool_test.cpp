// The pool of speech decoders: as many at work as it has, a bounded line
// behind them, and a refusal beyond it.
#include "server/decoder_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace tavaro::server {
namespace {

using namespace std::chrono_literals;

// Stands in for a real decoder; the id tells which factory call made it.
struct FakeDecoder {
    int id;
};

// Threads that hold a lease until released, with the count of those that
// got one.
class Holders {
  public:
    explicit Holders(DecoderPool<FakeDecoder>& pool) : pool_(pool) {}
    // Releasing must come before joining, as the threads sleep until released_ is set and join()
    // would otherwise never return. The pool is held by reference and has to outlive this object.
    ~Holders() {
        release();
        for (auto& t : threads_) {
            t.join();
        }
    }
    // n must fit in the pool's free decoders and line: a SpeechBusyError from acquire() would
    // leave the thread uncaught and end the program.
    void start(int n) {
        for (int i = 0; i < n; ++i) {
            threads_.emplace_back([this] {
                // Declared outside the inner block, so the lease is given back after mutex_ has
                // been unlocked.
                const auto lease = pool_.acquire();
                {
                    std::unique_lock lock(mutex_);
                    ids_.push_back(lease->id);
                    changed_.notify_all();
                    // Waiting frees the mutex for the other holders. The condition is tested
                    // first, so a thread that gets its lease after release() goes straight
                    // through.
                    changed_.wait(lock, [this] { return released_; });
                }
            });
        }
    }
    // Counts leases ever obtained, since ids_ only grows. The time limit turns a stuck pool into a
    // failed test instead of a hang.
    bool wait_holding(std::size_t n) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 20s, [&] { return ids_.size() >= n; });
    }
    // Works once: released_ is never reset, so threads started later would not hold their lease.
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }
    std::vector<int> ids() {
        std::lock_guard lock(mutex_);
        return ids_;
    }

  private:
    DecoderPool<FakeDecoder>& pool_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<int> ids_;
    bool released_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace

TEST(DecoderPool, works_on_as_many_requests_as_it_has_decoders_and_makes_them_on_need) {
    // Atomic because the holders' threads may set off the factory at the same time.
    std::atomic<int> made{0};
    DecoderPool<FakeDecoder> pool(
        [&] { return std::make_unique<FakeDecoder>(FakeDecoder{++made}); }, 3, 8);
    {
        Holders holders(pool);
        holders.start(3);
        ASSERT_TRUE(holders.wait_holding(3));
        // Sorted because the threads get their leases in no fixed order.
        auto ids = holders.ids();
        std::sort(ids.begin(), ids.end());
        EXPECT_EQ(ids, (std::vector<int>{1, 2, 3})) << "three decoders, each on one request";
    }
    // Given back and used again, not made anew.
    {
        Holders holders(pool);
        holders.start(2);
        ASSERT_TRUE(holders.wait_holding(2));
    }
    // Five leases were handed out, three and then two, but only three decoders were made.
    EXPECT_EQ(made.load(), 3);
}

TEST(DecoderPool, a_full_line_is_turned_away_and_the_line_moves_on) {
    DecoderPool<FakeDecoder> pool([] { return std::make_unique<FakeDecoder>(FakeDecoder{7}); }, 1,
                                  1);
    Holders holder(pool);
    holder.start(1);
    ASSERT_TRUE(holder.wait_holding(1));

    // One waits in line; the next finds the line full.
    std::atomic<bool> served{false};
    std::thread waiting([&] {
        const auto lease = pool.acquire();
        served = true;
    });
    // The thread must be in line before the next acquire(). Called too early, that call would take
    // the one place itself and block, since the holder is released only further down.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (pool.waiting() < 1 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_EQ(pool.waiting(), 1);
    EXPECT_THROW(pool.acquire(), SpeechBusyError);
    EXPECT_FALSE(served.load());
    holder.release();
    waiting.join();
    EXPECT_TRUE(served.load());
}

TEST(DecoderPool, a_decoder_that_fails_to_load_frees_its_place) {
    int attempts = 0;
    DecoderPool<FakeDecoder> pool(
        [&]() -> std::unique_ptr<FakeDecoder> {
            if (++attempts == 1) {
                throw std::runtime_error("model missing");
            }
            return std::make_unique<FakeDecoder>(FakeDecoder{attempts});
        },
        1, 0);
    // With one decoder and no line, a place still counted as taken after the failure would make
    // the next acquire() throw SpeechBusyError.
    EXPECT_THROW(pool.acquire(), std::runtime_error);
    // Id 2 shows that the factory was called a second time.
    EXPECT_EQ(pool.acquire()->id, 2);
}

}  // namespace tavaro::server

namespace tavaro::server {

TEST(DecoderPool, prepared_decoders_wait_idle_and_never_exceed_the_pool) {
    std::atomic<int> made{0};
    DecoderPool<FakeDecoder> pool(
        [&] { return std::make_unique<FakeDecoder>(FakeDecoder{++made}); }, 2, 0);
    pool.prepare(5);
    EXPECT_EQ(made.load(), 2);
    // Both leases are kept in variables, so the two decoders stay taken until the test ends.
    const auto first = pool.try_acquire();
    const auto second = pool.try_acquire();
    ASSERT_TRUE(first && second);
    EXPECT_FALSE(pool.try_acquire()) << "a third would have to be made";
    // Where try_acquire() returns an empty lease, acquire() throws, because a line of length 0
    // leaves nowhere to wait.
    EXPECT_THROW(pool.acquire(), SpeechBusyError);
}

}  // namespace tavaro::server
