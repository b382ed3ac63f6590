#pragma once

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace tavaro::server {

// Every decoder is busy and the line of requests waiting for one is full:
// the route answers 503, and the client may come back shortly.
class SpeechBusyError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Up to `size` decoders used at once by request threads, each by one thread
// at a time; up to `max_waiting` further requests wait in line for one, and
// any beyond that are turned away at once rather than piling up behind a
// queue that cannot drain in time. Decoders are made on first need (a model
// load is slow and the pool may be larger than the load ever gets), then
// kept.
template <class Decoder>
class DecoderPool final {
  public:
    using Factory = std::function<std::unique_ptr<Decoder>()>;

    DecoderPool(Factory make, int size, int max_waiting)
        : make_(std::move(make)),
          size_(std::max(1, size)),
          max_waiting_(std::max(0, max_waiting)) {}
    DecoderPool(const DecoderPool&) = delete;
    DecoderPool& operator=(const DecoderPool&) = delete;

    // A decoder for as long as the lease lives.
    class Lease final {
      public:
        Lease(DecoderPool& pool, std::unique_ptr<Decoder> decoder)
            : pool_(&pool), decoder_(std::move(decoder)) {}
        Lease(Lease&& other) noexcept = default;
        Lease& operator=(Lease&&) = delete;
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        ~Lease() {
            if (decoder_) {
                pool_->give_back(std::move(decoder_));
            }
        }
        Decoder& operator*() const { return *decoder_; }
        Decoder* operator->() const { return decoder_.get(); }

      private:
        DecoderPool* pool_;
        std::unique_ptr<Decoder> decoder_;
    };

    // Waits for a free decoder, making one while fewer than `size` exist.
    // Throws SpeechBusyError when the line is full, and whatever the factory
    // throws.
    Lease acquire() {
        std::unique_lock lock(mutex_);
        if (idle_.empty() && made_ >= size_) {
            if (waiting_ >= max_waiting_) {
                throw SpeechBusyError("every speech decoder is busy; try again shortly");
            }
            ++waiting_;
            freed_.wait(lock, [this] { return !idle_.empty() || made_ < size_; });
            --waiting_;
        }
        if (!idle_.empty()) {
            auto decoder = std::move(idle_.back());
            idle_.pop_back();
            return Lease(*this, std::move(decoder));
        }
        ++made_;
        lock.unlock();
        try {
            return Lease(*this, make_());
        } catch (...) {
            lock.lock();
            --made_;
            freed_.notify_one();
            throw;
        }
    }

    // An idle decoder, if one is free right now; never waits, never makes
    // one (a model load takes longer than the work it would share).
    std::optional<Lease> try_acquire() {
        std::lock_guard lock(mutex_);
        if (idle_.empty()) {
            return std::nullopt;
        }
        auto decoder = std::move(idle_.back());
        idle_.pop_back();
        return std::optional<Lease>(std::in_place, *this, std::move(decoder));
    }

    // Makes decoders until `count` exist (at most the pool's size), so that
    // later requests find them idle. Factory failures end it quietly: the
    // next acquire tries again.
    void prepare(int count) {
        for (;;) {
            {
                std::lock_guard lock(mutex_);
                if (made_ >= std::min(count, size_)) {
                    return;
                }
                ++made_;
            }
            std::unique_ptr<Decoder> decoder;
            try {
                decoder = make_();
            } catch (...) {
                std::lock_guard lock(mutex_);
                --made_;
                return;
            }
            give_back(std::move(decoder));
        }
    }

    // Seeds the pool with a decoder made elsewhere (the one made at start-up
    // to check the model).
    void add(std::unique_ptr<Decoder> decoder) {
        std::lock_guard lock(mutex_);
        ++made_;
        idle_.push_back(std::move(decoder));
    }

    int size() const { return size_; }
    // Requests in line for a decoder now.
    int waiting() const {
        std::lock_guard lock(mutex_);
        return waiting_;
    }
    int max_waiting() const { return max_waiting_; }

  private:
    void give_back(std::unique_ptr<Decoder> decoder) {
        {
            std::lock_guard lock(mutex_);
            idle_.push_back(std::move(decoder));
        }
        freed_.notify_one();
    }

    Factory make_;
    const int size_;
    const int max_waiting_;
    mutable std::mutex mutex_;
    std::condition_variable freed_;
    std::vector<std::unique_ptr<Decoder>> idle_;
    int made_ = 0;
    int waiting_ = 0;
};

}  // namespace tavaro::server
