/*
 * Runs each body on its own thread, paired with a flag that the thread sets last. The list is
 * guarded by the mutex, and the flag is shared between the entry and its thread.
 */
#include "hotkey/background_threads.h"

namespace tavaro::hotkey {

void BackgroundThreads::start(std::function<void()> body) {
    std::lock_guard lock(mutex_);
    for (auto it = threads_.begin(); it != threads_.end();) {
        // A set flag means the body has returned, so this join is brief.
        if (it->done->load()) {
            it->thread.join();
            it = threads_.erase(it);
        } else {
            ++it;
        }
    }
    auto done = std::make_shared<std::atomic<bool>>(false);
    threads_.push_back({std::thread([body = std::move(body), done] {
                            try {
                                body();
                            } catch (...) {
                                // Bodies log their own failures; this only keeps
                                // an escaped one from ending the process.
                            }
                            done->store(true);
                        }),
                        done});
}

void BackgroundThreads::join_all() {
    std::list<Entry> threads;
    {
        std::lock_guard lock(mutex_);
        // Taken out under the lock but joined outside it, so a slow body doesn't block start().
        threads.swap(threads_);
    }
    for (auto& entry : threads) {
        entry.thread.join();
    }
}

}  // namespace tavaro::hotkey
