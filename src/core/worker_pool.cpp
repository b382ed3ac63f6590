#include "core/worker_pool.h"

#include <exception>
#include <system_error>
#include <utility>

namespace tavaro {

WorkerPool::WorkerPool(std::string name, std::size_t max_threads, FailureSink on_failure)
    : name_(std::move(name)),
      max_threads_(max_threads == 0 ? 1 : max_threads),
      on_failure_(std::move(on_failure)) {}

WorkerPool::~WorkerPool() {
    shut_down();
}

bool WorkerPool::post(Job job) noexcept {
    try {
        std::lock_guard lock(mutex_);
        if (closed_) {
            return false;
        }
        queue_.push_back(std::move(job));
        // A waiting thread takes it; otherwise one more thread, while the
        // pool may still grow.
        if (waiting_ >= queue_.size()) {
            work_ready_.notify_one();
            return true;
        }
        if (threads_.size() < max_threads_) {
            try {
                threads_.emplace_back([this] { run_worker(); });
            } catch (const std::system_error&) {
                if (threads_.empty()) {
                    // No thread will ever run it.
                    queue_.pop_back();
                    return false;
                }
                // The threads there are get to it in turn.
            }
        }
        work_ready_.notify_one();
        return true;
    } catch (...) {
        // Out of memory while queueing: the job is dropped.
        return false;
    }
}

bool WorkerPool::idle() const {
    std::lock_guard lock(mutex_);
    return queue_.empty() && running_ == 0;
}

bool WorkerPool::wait_idle(std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    return became_idle_.wait_for(lock, limit, [this] { return queue_.empty() && running_ == 0; });
}

void WorkerPool::shut_down() noexcept {
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        threads.swap(threads_);
    }
    work_ready_.notify_all();
    for (auto& t : threads) {
        if (t.joinable()) {
            t.join();
        }
    }
}

void WorkerPool::run_worker() noexcept {
    std::unique_lock lock(mutex_);
    for (;;) {
        ++waiting_;
        work_ready_.wait(lock, [this] { return closed_ || !queue_.empty(); });
        --waiting_;
        if (queue_.empty()) {
            // Closed, with nothing left to run.
            return;
        }
        Job job = std::move(queue_.front());
        queue_.pop_front();
        ++running_;
        lock.unlock();
        try {
            job();
        } catch (const std::exception& e) {
            if (on_failure_) {
                try {
                    on_failure_(name_ + ": " + e.what());
                } catch (...) {
                    // The failure sink itself failed; the pool goes on.
                }
            }
        } catch (...) {
            if (on_failure_) {
                try {
                    on_failure_(name_ + ": unknown failure");
                } catch (...) {
                    // As above.
                }
            }
        }
        // The job's captures go before the pool counts it as done.
        job = nullptr;
        lock.lock();
        --running_;
        if (queue_.empty() && running_ == 0) {
            became_idle_.notify_all();
        }
    }
}

}  // namespace tavaro
