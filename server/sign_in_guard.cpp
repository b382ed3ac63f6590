/*
 * Limits sign-in attempts through hit counts kept in the database, per address and per e-mail, and
 * limits hashing through two counters guarded by one mutex. A Slot from hash_slot() calls leave()
 * when it is destroyed, which frees its place and wakes one waiter.
 */
#include "server/sign_in_guard.h"

#include <chrono>

namespace tavaro::server {

namespace {

// Longer than a queue of hashes takes on a loaded machine, shorter than the
// app's own time-out for a sign-in.
constexpr std::chrono::seconds kMaxHashWait{10};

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

int SignInGuard::email_locked(const std::string& email) {
    const int64_t now = unix_now_ms();
    int64_t first_expiry = 0;
    // Only reads; count_failure() writes the hits under the same key prefix, so the two strings
    // must stay equal.
    if (db_.count_hits("sign-in-failure:" + email, now, first_expiry) <
        limits_.failures_per_email) {
        return 0;
    }
    return seconds_until(first_expiry, now);
}

void SignInGuard::count_failure(const std::string& email) {
    db_.add_hit("sign-in-failure:" + email, int64_t{limits_.window_seconds} * 1000, unix_now_ms());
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
    ++waiting_;
    // The wait gives up the mutex, without which leave() could never lower hashing_.
    const bool got =
        cv_.wait_for(lock, kMaxHashWait, [&] { return hashing_ < limits_.hash_workers; });
    // Runs after a time-out too, or the queue would stay shorter by one for good.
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
    cv_.notify_one();
}

}  // namespace tavaro::server
