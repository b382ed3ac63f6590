/*
 * Leaves the decision on each request to the database, passing it a key, a limit and a window, and
 * turns the retry time of a refusal into whole seconds.
 */
#include "server/rate_limiter.h"

#include <algorithm>

namespace tavaro::server {

int64_t unix_now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

int seconds_until(int64_t at_ms, int64_t now_ms) {
    // Rounds up: 1001 ms left gives (1001 + 999) / 1000 = 2 s. A time already reached still gives
    // 1, and a day is the most.
    const int64_t wait = (at_ms - now_ms + 999) / 1000;
    return static_cast<int>(std::clamp<int64_t>(wait, 1, 86400));
}

RateLimiter::RateLimiter(Database& db, std::string scope, int limit, std::chrono::seconds window)
    : db_(db), scope_(std::move(scope)), limit_(limit), window_(window) {}

bool RateLimiter::admit(const std::string& key, int& retry_after_seconds) {
    const int64_t now = unix_now_ms();
    int64_t retry_at = 0;
    const int64_t window_ms = std::chrono::milliseconds(window_).count();
    // The scope prefix keeps limiters that share a database from counting each other's keys.
    if (db_.admit_hit(scope_ + ":" + key, limit_, window_ms, now, retry_at)) {
        return true;
    }
    retry_after_seconds = seconds_until(retry_at, now);
    return false;
}

}  // namespace tavaro::server
