#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <thread>
#include <vector>

namespace tavaro::pipeline {

// Runs task(0) … task(count - 1) on up to `max_threads` threads, handing the
// indices out in order as threads become free, and returns once every task
// has finished. A single task runs on the calling thread. Each task writes
// only its own result slot, so the caller merges afterwards without locks.
//
// A task's exception is kept and, once all tasks are done, the one of the
// lowest index is rethrown; the other tasks still run to their end.
template <class Task>
void run_bounded(std::size_t count, std::size_t max_threads, Task&& task) {
    if (count == 0) {
        return;
    }
    if (count == 1) {
        task(std::size_t{0});
        return;
    }
    std::vector<std::exception_ptr> errors(count);
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (std::size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) {
            try {
                task(i);
            } catch (...) {
                errors[i] = std::current_exception();
            }
        }
    };
    const std::size_t threads = std::clamp<std::size_t>(max_threads, 1, count);
    std::vector<std::thread> pool;
    pool.reserve(threads);
    try {
        for (std::size_t t = 0; t < threads; ++t) {
            pool.emplace_back(work);
        }
    } catch (...) {
        // No thread to spare: what the started threads do not take, the
        // calling thread does itself.
        work();
    }
    for (auto& thread : pool) {
        thread.join();
    }
    for (const auto& error : errors) {
        if (error) {
            std::rethrow_exception(error);
        }
    }
}

}  // namespace tavaro::pipeline
