#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace tavaro::audio {

// A one-shot timer on a thread of its own. When it fires it runs `on_fire` on
// that thread, so `on_fire` should only hand work over (post to the UI
// thread). Cancelling after it has fired does nothing.
class OneShotTimer final {
  public:
    OneShotTimer() = default;
    ~OneShotTimer();
    OneShotTimer(const OneShotTimer&) = delete;
    OneShotTimer& operator=(const OneShotTimer&) = delete;

    // Cancels a pending shot, then arms a new one. Throws std::system_error
    // when the thread cannot be started.
    void arm(std::chrono::milliseconds after, std::function<void()> on_fire);

    // Returns once the timer thread has ended; a shot that has not fired yet
    // never will.
    void cancel() noexcept;

  private:
    std::mutex mutex_;
    std::condition_variable wake_;
    bool cancelled_ = false;
    std::thread thread_;
};

}  // namespace tavaro::audio
