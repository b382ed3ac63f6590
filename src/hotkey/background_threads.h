#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace tavaro::hotkey {

// Short-lived helper threads of one owner. Finished ones are reaped when the
// next one starts; the destructor waits for the rest, which the owner must
// have told to end. At shutdown the process exits without destroying the
// owner, so nothing is waited for there.
class BackgroundThreads final {
  public:
    BackgroundThreads() = default;
    ~BackgroundThreads() { join_all(); }
    BackgroundThreads(const BackgroundThreads&) = delete;
    BackgroundThreads& operator=(const BackgroundThreads&) = delete;

    void start(std::function<void()> body);
    void join_all();

  private:
    struct Entry {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::mutex mutex_;
    std::list<Entry> threads_;
};

}  // namespace tavaro::hotkey
