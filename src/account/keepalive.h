#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace tavaro::account {

// A keep-alive loop: GET `health_url` (10 s time-out, no credential) at once
// and then `interval` after each ping ended. Any answer, whatever its status,
// writes "Keepalive ping OK" to the debug console; failures are ignored. The
// loop runs on a thread the object owns until stop() or its destruction.
class Keepalive final {
  public:
    static std::shared_ptr<Keepalive> start(std::string health_url,
                                            std::chrono::milliseconds interval);

    // Ends the loop, abandoning a ping in progress, and waits for its thread.
    // Not from the loop's own thread (nothing there calls it).
    void stop();

    explicit Keepalive(std::chrono::milliseconds interval) : interval_(interval) {}
    ~Keepalive();
    Keepalive(const Keepalive&) = delete;
    Keepalive& operator=(const Keepalive&) = delete;

  private:
    void run(const std::string& health_url);
    // Sleeps one interval; false when stopped meanwhile.
    bool sleep();

    std::chrono::milliseconds interval_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::atomic<bool> stopped_{false};
    std::thread thread_;
};

}  // namespace tavaro::account
