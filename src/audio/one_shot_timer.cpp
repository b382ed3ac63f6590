/*
 * Runs a callback once at a deadline on its own thread, with cancelled_ under mutex_ deciding
 * between cancel and the shot, and with arm and the destructor both going through cancel so that
 * at most one such thread exists.
 */
#include "audio/one_shot_timer.h"

#include <exception>
#include <string>

#include "core/diagnostic_log.h"

namespace tavaro::audio {

OneShotTimer::~OneShotTimer() {
    cancel();
}

void OneShotTimer::arm(std::chrono::milliseconds after, std::function<void()> on_fire) {
    cancel();
    {
        // Reset after cancel has joined the old thread, which could otherwise miss its
        // cancellation and still fire.
        std::lock_guard lock(mutex_);
        cancelled_ = false;
    }
    const auto deadline = std::chrono::steady_clock::now() + after;
    thread_ = std::thread([this, deadline, on_fire = std::move(on_fire)] {
        {
            std::unique_lock lock(mutex_);
            // True means cancelled, false that the deadline passed; a spurious wake-up just waits
            // on.
            if (wake_.wait_until(lock, deadline, [this] { return cancelled_; })) {
                return;
            }
        }
        try {
            on_fire();
        } catch (const std::exception& e) {
            log(std::string("Recording timer failed: ") + e.what());
        } catch (...) {
            log("Recording timer failed: unknown error");
        }
    });
}

void OneShotTimer::cancel() noexcept {
    {
        std::lock_guard lock(mutex_);
        cancelled_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) {
        thread_.join();
    }
}

}  // namespace tavaro::audio
