#include "server/rate_limiter.h"

namespace tavaro::server {

RateLimiter::RateLimiter(int limit, std::chrono::seconds window) : _limit(limit), _window(window) {}

bool RateLimiter::admit(const std::string& key, int& retry_after_seconds) {
    const auto now = Clock::now();
    std::lock_guard lock(_mutex);
    // Forget idle users so the map does not grow with every account ever seen.
    if (_hits.size() > 10000) {
        std::erase_if(_hits, [&](const auto& kv) {
            return kv.second.empty() || now - kv.second.back() >= _window;
        });
    }
    auto& q = _hits[key];
    while (!q.empty() && now - q.front() >= _window) {
        q.pop_front();
    }
    if (static_cast<int>(q.size()) >= _limit) {
        const auto wait = std::chrono::ceil<std::chrono::seconds>(q.front() + _window - now);
        retry_after_seconds =
            static_cast<int>(std::max<std::chrono::seconds::rep>(1, wait.count()));
        return false;
    }
    q.push_back(now);
    return true;
}

}  // namespace tavaro::server
