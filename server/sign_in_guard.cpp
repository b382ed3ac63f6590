/*
 * Limits sign-in attempts by counting them in the database and by capping concurrent password
 * hashes in this process. Address attempts go through the RateLimiter, while failures are kept as
 * expiring hits that email_wait() reads and count_failure() adds. The hash limit rests on two
 * counters under mutex_: hash_slot() raises hashing_, and the Slot's destructor lowers it through
 * leave().
 */
#include "server/sign_in_guard.h"

#include <chrono>

namespace tavaro::server {

namespace {

// Longer than a queue of hashes takes on a loaded machine, shorter than the
// app's own time-out for a sign-in.
constexpr std::chrono::seconds kMaxHashWait{10};

// A normalised e-mail holds no control characters, so the newline cannot
// make two pairs meet in one key.
std::string failure_key(const std::string& email, const std::string& address = {}) {
    std::string key = "sign-in-failure:" + email;
    if (!address.empty()) {
        key += '\n';
        key += address;
    }
    return key;
}

}  // namespace

SignInGuard::SignInGuard(Database& db, const SignInLimits& limits)
    : db_(db),
      limits_(limits),
      per_address_(db, "sign-in-address", limits.per_address,
                   std::chrono::seconds(limits.window_seconds)) {}

int SignInGuard::admit_address(const std::string& address) {
    int retry_after = 0;
    return per_address_.admit(address, retry_after) ? 0 : retry_after;
}

int SignInGuard::email_wait(const std::string& email, const std::string& address) {
    const int64_t now = unix_now_ms();
    int64_t first_expiry = 0;
    // The first expiry is when the oldest live failure lapses, so the wait shrinks as time passes.
    if (db_.count_hits(failure_key(email, address), now, first_expiry) >=
        limits_.failures_per_email) {
        return seconds_until(first_expiry, now);
    }
    if (db_.count_hits(failure_key(email), now, first_expiry) >= limits_.email_ceiling) {
        return seconds_until(first_expiry, now);
    }
    return 0;
}

void SignInGuard::count_failure(const std::string& email, const std::string& address) {
    // Widened before multiplying, so the product is computed in 64 bits: 300 s gives 300000 ms.
    const int64_t window = int64_t{limits_.window_seconds} * 1000;
    const int64_t now = unix_now_ms();
    db_.add_hit(failure_key(email, address), window, now);
    db_.add_hit(failure_key(email), window, now);
}

bool SignInGuard::saturated() {
    std::lock_guard lock(mutex_);
    return hashing_ >= limits_.hash_workers && waiting_ >= limits_.hash_queue;
}

std::optional<SignInGuard::Slot> SignInGuard::hash_slot() {
    std::unique_lock lock(mutex_);
    if (hashing_ < limits_.hash_workers) {
        ++hashing_;
        return Slot(*this);
    }
    if (waiting_ >= limits_.hash_queue) {
        return std::nullopt;
    }
    // With 2 workers and a queue of 8, callers 3 to 10 wait here and the 11th is turned away
    // above.
    ++waiting_;
    const bool got =
        cv_.wait_for(lock, kMaxHashWait, [&] { return hashing_ < limits_.hash_workers; });
    --waiting_;
    if (!got) {
        return std::nullopt;
    }
    ++hashing_;
    return Slot(*this);
}

void SignInGuard::leave() {
    {
        std::lock_guard lock(mutex_);
        --hashing_;
    }
    // Notified after unlocking, so the woken waiter need not block on mutex_ again.
    cv_.notify_one();
}

}  // namespace tavaro::server
