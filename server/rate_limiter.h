#pragma once

#include <chrono>
#include <string>

#include "server/database.h"

namespace tavaro::server {

// A sliding window per key (the user's id, an address): at most `limit`
// requests within any `window`. The hits live in the database, so every
// instance on it counts against the same window.
class RateLimiter final {
  public:
    RateLimiter(Database& db, std::string scope, int limit, std::chrono::seconds window);

    // True and counted when the request may go ahead; otherwise false with
    // the whole seconds until it would.
    bool admit(const std::string& key, int& retry_after_seconds);

  private:
    Database& db_;
    std::string scope_;
    int limit_;
    std::chrono::seconds window_;
};

int64_t unix_now_ms();
// Whole seconds from now until `at_ms`, at least 1: the Retry-After value.
int seconds_until(int64_t at_ms, int64_t now_ms);

}  // namespace tavaro::server
