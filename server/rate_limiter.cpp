#include "server/rate_limiter.h"

namespace tavaro::server {

RateLimiter::RateLimiter(int limit, std::chrono::seconds window) : limit_(limit), window_(window) {}

bool RateLimiter::admit(const std::string& key, int& retry_after_seconds) {
    const auto now = Clock::now();
    std::lock_guard lock(mutex_);
    // Forget idle users so the map does not grow with every account ever seen.
    if (hits_.size() > 10000) {
        std::erase_if(hits_, [&](const auto& kv) {
            return kv.second.empty() || now - kv.second.back() >= window_;
        });
    }
    auto& q = hits_[key];
    while (!q.empty() && now - q.front() >= window_) {
        q.pop_front();
    }
    if (static_cast<int>(q.size()) >= limit_) {
        const auto wait = std::chrono::ceil<std::chrono::seconds>(q.front() + window_ - now);
        retry_after_seconds =
            static_cast<int>(std::max<std::chrono::seconds::rep>(1, wait.count()));
        return false;
    }
    q.push_back(now);
    return true;
}

}  // namespace tavaro::server
