#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tavaro {

// Threads owned by whoever owns the pool, for work that must not hold up
// the UI thread. Threads start as jobs need them, up to `max_threads`, and
// then wait without waking until there is work again; with one thread the
// jobs run one after the other in the order they were posted (a serial
// worker). Nothing outlives the pool: its destructor runs what is queued
// and joins every thread. A job that throws is logged through `on_failure`;
// nothing leaves a worker thread. Any thread may post; shut_down and the
// destructor must not be called from one of the pool's own jobs.
class WorkerPool final {
  public:
    using Job = std::function<void()>;
    using FailureSink = std::function<void(const std::string& what)>;

    WorkerPool(std::string name, std::size_t max_threads, FailureSink on_failure = {});
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Queues `job`. False, with the job dropped, once the pool shuts down or
    // when no thread can be started for it.
    bool post(Job job) noexcept;

    // Whether no job is queued or running.
    bool idle() const;
    // Waits until the pool is idle or `limit` has passed; true when idle.
    bool wait_idle(std::chrono::milliseconds limit) const;

    // Takes no more jobs, lets the queued and running ones finish, joins
    // the threads. Called again, does nothing.
    void shut_down() noexcept;

    const std::string& name() const { return name_; }

  private:
    void run_worker() noexcept;

    const std::string name_;
    const std::size_t max_threads_;
    FailureSink on_failure_;

    mutable std::mutex mutex_;
    std::condition_variable work_ready_;
    mutable std::condition_variable became_idle_;
    std::deque<Job> queue_;
    std::size_t running_ = 0;
    std::size_t waiting_ = 0;
    bool closed_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace tavaro
