#pragma once

#include <chrono>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>

namespace tavaro::server {

// A sliding window of request times per key (the user's id): at most `limit`
// requests within any `window`.
class RateLimiter final {
  public:
    using Clock = std::chrono::steady_clock;

    RateLimiter(int limit, std::chrono::seconds window);

    // True and counted when the request may go ahead; otherwise false with
    // the whole seconds until it would.
    bool admit(const std::string& key, int& retry_after_seconds);

  private:
    int limit_;
    std::chrono::seconds window_;
    std::mutex mutex_;
    std::unordered_map<std::string, std::deque<Clock::time_point>> hits_;
};

}  // namespace tavaro::server
