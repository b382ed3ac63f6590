#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

#include "server/database.h"
#include "server/rate_limiter.h"

namespace tavaro::server {

struct SignInLimits {
    int hash_workers = 2;
    int hash_queue = 8;
    int per_address = 60;
    int failures_per_email = 10;  // from one address
    int window_seconds = 300;
    int email_ceiling = 100;  // from all addresses together
};

// Keeps sign-in and sign-up from taking the server down or guessing
// passwords: a password hash costs 64 MiB and tens of milliseconds of one
// core, so only a few run at once and a short queue waits for them; beyond
// it the answer is 429 at once instead of a pile of waiting threads. The
// attempt counts live in the database, shared by every instance.
class SignInGuard final {
  public:
    SignInGuard(Database& db, const SignInLimits& limits);

    // 0 when an attempt from this address may go ahead (and is counted);
    // else the seconds until one may.
    int admit_address(const std::string& address);
    // 0 when the e-mail may be tried from this address; else the seconds
    // until it may. Failures are counted per e-mail and address, so that a
    // guesser slows down only itself and the owner elsewhere still gets in;
    // the e-mail's ceiling over all addresses is far higher and stops only
    // a guess spread over many of them.
    int email_wait(const std::string& email, const std::string& address);
    void count_failure(const std::string& email, const std::string& address);

    // A hashing slot, released when it goes away.
    class Slot final {
      public:
        explicit Slot(SignInGuard& g) : guard_(&g) {}
        ~Slot() {
            if (guard_) {
                guard_->leave();
            }
        }
        Slot(Slot&& o) noexcept : guard_(o.guard_) { o.guard_ = nullptr; }
        Slot(const Slot&) = delete;
        Slot& operator=(const Slot&) = delete;
        Slot& operator=(Slot&&) = delete;

      private:
        SignInGuard* guard_;
    };
    // True when every slot and the whole queue are taken: the attempt can
    // be refused before it costs a database round trip.
    bool saturated();
    // Waits for a slot; nullopt when the queue is full or the wait too long.
    std::optional<Slot> hash_slot();

  private:
    void leave();

    Database& db_;
    SignInLimits limits_;
    RateLimiter per_address_;
    std::mutex mutex_;
    std::condition_variable cv_;
    int hashing_ = 0;
    int waiting_ = 0;
};

}  // namespace tavaro::server
