#include "hotkey/background_threads.h"

namespace tavaro::hotkey {

void BackgroundThreads::start(std::function<void()> body) {
    std::lock_guard lock(_mutex);
    for (auto it = _threads.begin(); it != _threads.end();) {
        if (it->done->load()) {
            it->thread.join();
            it = _threads.erase(it);
        } else {
            ++it;
        }
    }
    auto done = std::make_shared<std::atomic<bool>>(false);
    _threads.push_back({std::thread([body = std::move(body), done] {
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
        std::lock_guard lock(_mutex);
        threads.swap(_threads);
    }
    for (auto& entry : threads) {
        entry.thread.join();
    }
}

}  // namespace tavaro::hotkey
